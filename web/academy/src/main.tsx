// The handbook's entry: fonts, style sheet, the shell, the wheel capture and the offline worker.
import '@fontsource-variable/inter/wght.css';
import '@fontsource-variable/jetbrains-mono/wght.css';
import './academy.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { Shell, installWheelCapture } from './Shell';
import { registerServiceWorker } from './serviceWorker';

installWheelCapture();
createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <Shell />
  </StrictMode>,
);
registerServiceWorker();
