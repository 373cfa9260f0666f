// The page's entry: apply the preferences, install the error reporting, mount the tree at once
// and boot the stores behind the splash.
import '@fontsource-variable/inter/wght.css';
import '@fontsource-variable/jetbrains-mono/wght.css';
import './ui/theme.css';
import './ui/shell.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { boot } from './boot/boot';
import { installGlobalErrors } from './boot/globalErrors';
import { Root } from './boot/Root';
import { SafeModeBoundary } from './boot/SafeMode';
import { applyPrefs, prefs } from './onboarding/prefs';

applyPrefs(prefs.get());
installGlobalErrors();

createRoot(document.getElementById('root') as HTMLElement).render(
  <StrictMode>
    <SafeModeBoundary>
      <Root />
    </SafeModeBoundary>
  </StrictMode>,
);
document.getElementById('lf-boot')?.remove();
void boot();
// Browser tests reach the render engine through a lazily loaded entry the address asks for.
if (new URLSearchParams(window.location.search).has('lf-engine-probe')) void import('./explore/engine/probe');
// The Play screen's LED previews, reached the same way by their benchmark.
if (new URLSearchParams(window.location.search).has('lf-play-probe')) void import('./screens/play/probe');
// The show-link download, reached the same way by the desktop window's check.
if (new URLSearchParams(window.location.search).has('lf-link-probe')) void import('./community/probe');
