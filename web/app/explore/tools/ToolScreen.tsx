// One tool's page: its title and subtitle, then the tool's own module, loaded when the page opens.
import { useEffect, useState, type ComponentType } from 'react';
import { useT } from '../../i18n/useT';
import type { ScreenProps } from '../../nav/routes';
import { findTool, TOOL_MODULES, toolSubtitleKey, toolTitleKey } from './catalogue';
import './tools.css';

type Loaded = { id: string; Comp: ComponentType } | { id: string; failed: true };

export default function ToolScreen({ params }: ScreenProps) {
  const t = useT();
  const tool = findTool(params.tool);
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  useEffect(() => {
    const id = tool?.id;
    const load = id ? TOOL_MODULES[id] : undefined;
    if (!id || !load) return;
    let live = true;
    load().then(
      (m) => live && setLoaded({ id, Comp: m.default }),
      (e: unknown) => {
        console.warn(`[tools] ${id} failed to load`, e);
        if (live) setLoaded({ id, failed: true });
      },
    );
    return () => {
      live = false;
    };
  }, [tool?.id]);
  if (!tool) {
    return (
      <section className="tool-screen" data-testid="screen-explore.tool">
        <h1 className="screen-title" tabIndex={-1} data-testid="tool-unknown">
          {t('tools.unknown')}
        </h1>
      </section>
    );
  }
  const current = loaded && loaded.id === tool.id ? loaded : null;
  return (
    <section
      className="tool-screen"
      style={{ ['--tool-colour' as string]: tool.colour }}
      data-testid="screen-explore.tool"
      data-tool={tool.id}
    >
      <header className="tools-header">
        <h1 className="screen-title" tabIndex={-1}>
          {t(toolTitleKey(tool.id))}
        </h1>
        <p className="tools-sub">{t(toolSubtitleKey(tool.id))}</p>
      </header>
      {!TOOL_MODULES[tool.id] ? (
        <p className="tool-note" data-testid="tool-later">
          {t('tools.later')}
        </p>
      ) : !current ? (
        <p className="tool-note" role="status" data-testid="tool-loading">
          {t('tools.loading')}
        </p>
      ) : 'failed' in current ? (
        <p className="tool-note warn" role="alert" data-testid="tool-failed">
          {t('tools.failed')}
        </p>
      ) : (
        <current.Comp />
      )}
    </section>
  );
}
