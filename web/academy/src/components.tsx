// The building blocks a page may use, and the widgets of the registry each inside its demo slot.
import {
  Children,
  createContext,
  isValidElement,
  useContext,
  useEffect,
  useId,
  useState,
  type ComponentProps,
  type ReactNode,
} from 'react';
import { slug } from './fold';
import { GLOSSARY } from './glossary';
import { useL, useLang } from './lang';
import { opsDocLoader, opsDocName, type MdxComponent } from './opsDocs';
import { buildRoute } from './route';
import { pageById } from './toc';
import { DemoSlot } from './widgets/DemoSlot';
import './widgets/catalog';
import { widgetNames, type WidgetProps } from './widgets/registry';

export const PageContext = createContext<{ page: string }>({ page: 'intro' });

/** The text of a React subtree: every string and number joined, markup dropped. */
export function textOf(node: ReactNode): string {
  let out = '';
  Children.forEach(node, (c) => {
    if (typeof c === 'string' || typeof c === 'number') out += String(c);
    else if (isValidElement<{ children?: ReactNode }>(c)) out += textOf(c.props.children);
  });
  return out;
}

function heading(Tag: 'h2' | 'h3') {
  return function Heading({ children }: { children?: ReactNode }) {
    const lang = useLang();
    const { page } = useContext(PageContext);
    const id = slug(textOf(children));
    return (
      <Tag id={id}>
        {children}{' '}
        <a className="heading-anchor" href={buildRoute(lang, page, id)} aria-label="#">
          #
        </a>
      </Tag>
    );
  };
}

const H2 = heading('h2');
const H3 = heading('h3');

export function A({ href, children }: { href?: string; children?: ReactNode }) {
  if (href && /^https?:/i.test(href))
    return (
      <a href={href} target="_blank" rel="noreferrer noopener">
        {children}
      </a>
    );
  return <a href={href}>{children}</a>;
}

// Wide tables and code scroll sideways in their box; the box takes keyboard focus so that it can
// be scrolled without a mouse.
export function Table({ children }: { children?: ReactNode }) {
  return (
    <div className="table-wrap" tabIndex={0}>
      <table>{children}</table>
    </div>
  );
}

export function Pre(props: ComponentProps<'pre'>) {
  return <pre tabIndex={0} {...props} />;
}

const CALLOUT_ICON = { info: 'i', tip: '★', warn: '!', danger: '⚠' } as const;
type CalloutKind = keyof typeof CALLOUT_ICON;

function Callout({ kind = 'info', title, children }: { kind?: CalloutKind; title?: string; children?: ReactNode }) {
  const k: CalloutKind = kind in CALLOUT_ICON ? kind : 'info';
  return (
    <aside className={`callout callout-${k}`} role={k === 'warn' || k === 'danger' ? 'note' : undefined}>
      <span className="callout-icon" aria-hidden>
        {CALLOUT_ICON[k]}
      </span>
      <div className="callout-body">
        {title && <strong className="callout-title">{title}</strong>}
        {children}
      </div>
    </aside>
  );
}

function Ui({ children }: { children?: ReactNode }) {
  return <span className="ui-chip">{children}</span>;
}

function Kbd({ children }: { children?: ReactNode }) {
  return <kbd className="kbd">{children}</kbd>;
}

export function PageLink({ to, anchor, children }: { to: string; anchor?: string; children?: ReactNode }) {
  const lang = useLang();
  const entry = pageById(to);
  return (
    <a className="page-link" href={buildRoute(lang, to, anchor ?? '')}>
      {children ?? (entry ? entry.title[lang] : to)}
    </a>
  );
}

export function Term({ t, children }: { t: string; children?: ReactNode }) {
  const lang = useLang();
  const id = useId();
  const [hover, setHover] = useState(false);
  const [focus, setFocus] = useState(false);
  const [pinned, setPinned] = useState(false);
  const entry = GLOSSARY[t];
  if (!entry) return <>{children}</>;
  const open = hover || focus || pinned;
  return (
    <span className="term" onMouseEnter={() => setHover(true)} onMouseLeave={() => setHover(false)}>
      <button
        type="button"
        className="term-button"
        aria-describedby={id}
        aria-expanded={open}
        onFocus={() => setFocus(true)}
        onBlur={() => {
          setFocus(false);
          setPinned(false);
        }}
        onClick={() => setPinned((p) => !p)}
      >
        {children ?? entry.term[lang]}
      </button>
      <span id={id} role="tooltip" className="term-card" hidden={!open}>
        <strong>{entry.term[lang]}</strong> {entry.explain[lang]}
      </span>
    </span>
  );
}

const docComponents = { h1: () => null, h2: H2, h3: H3, table: Table, a: A, pre: Pre };

export function OpsDoc({ doc }: { doc: string }) {
  const lang = useLang();
  const l = useL();
  const name = opsDocName(lang, doc);
  const [C, setC] = useState<{ C: MdxComponent } | null>(null);
  useEffect(() => {
    let live = true;
    const load = name ? opsDocLoader(name) : undefined;
    if (load)
      load().then(
        (m) => live && setC({ C: m.default }),
        () => live && setC(null),
      );
    return () => {
      live = false;
    };
  }, [name]);
  if (!name)
    return (
      <p className="ops-missing" role="alert">
        {l(`Dokument docs/operations/${doc}.md nebyl nalezen`, `docs/operations/${doc}.md not found`)}
      </p>
    );
  return (
    <div className="ops-doc">
      <p className="ops-head">
        <span className="pill">docs/operations/{name}.md</span>{' '}
        {l(
          'Návod pro techniky, vložený při sestavení z repozitáře.',
          'The technicians’ guide, embedded from the repository at build time.',
        )}
      </p>
      {C ? <C.C components={docComponents} /> : <span className="spinner" role="status" aria-label="…" />}
    </div>
  );
}

/** The map every page module renders with. */
export function componentMap(): Record<string, unknown> {
  const map: Record<string, unknown> = {
    h2: H2,
    h3: H3,
    table: Table,
    pre: Pre,
    a: A,
    Callout,
    Ui,
    Kbd,
    PageLink,
    Term,
    OpsDoc,
  };
  for (const name of widgetNames()) {
    map[name] = (props: WidgetProps) => <DemoSlot name={name} props={props} />;
  }
  return map;
}
