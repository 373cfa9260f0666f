// The tools screen: every tool by group, each card opening its tool page.
import { ChevronRight } from 'lucide-react';
import { useT } from '../../i18n/useT';
import { nav } from '../../nav/navStore';
import type { ScreenProps } from '../../nav/routes';
import { TOOL_GROUPS, toolsOf, toolSubtitleKey, toolTitleKey } from './catalogue';
import './tools.css';

export default function ToolsScreen(_props: ScreenProps) {
  const t = useT();
  return (
    <section className="tools-screen" data-testid="screen-explore.tools">
      <header className="tools-header">
        <h1 className="screen-title" tabIndex={-1}>
          {t('tools.title')}
        </h1>
        <p className="tools-sub">{t('tools.subtitle')}</p>
      </header>
      {TOOL_GROUPS.map((g) => (
        <section key={g} className="tools-group" aria-labelledby={`tools-group-${g}`} data-testid={`tools-group-${g}`}>
          <h2 id={`tools-group-${g}`} className="tools-group-title">
            {t(`tools.group.${g}`)}
          </h2>
          <div className="tools-list">
            {toolsOf(g).map((tool) => (
              <button
                key={tool.id}
                type="button"
                className="tool-card"
                style={{ ['--tool-colour' as string]: tool.colour }}
                onClick={() => nav.push('explore.tool', { tool: tool.id })}
                data-testid="tool-card"
                data-tool={tool.id}
              >
                <span className="tool-dot" aria-hidden="true" />
                <span className="tool-card-body">
                  <span className="tool-card-title">{t(toolTitleKey(tool.id))}</span>
                  <span className="tool-card-sub">{t(toolSubtitleKey(tool.id))}</span>
                </span>
                <ChevronRight size={18} aria-hidden="true" />
              </button>
            ))}
          </div>
        </section>
      ))}
    </section>
  );
}
