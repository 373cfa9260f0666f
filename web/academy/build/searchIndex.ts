// The search index, built from the page sources when the handbook is built: one record for the
// prose before a page's first heading and one per second- or third-level heading, with the
// section's visible text flattened to plain text. Runs in Node (the Vite build and the tests).
import { readFileSync, existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { unified } from 'unified';
import remarkParse from 'remark-parse';
import remarkGfm from 'remark-gfm';
import remarkMdx from 'remark-mdx';
import { toString } from 'mdast-util-to-string';
import type { Root, RootContent, Table, List } from 'mdast';
import { slug } from '../src/fold';
import { PAGES, type Lang } from '../src/toc';
import type { SearchRecord } from '../src/search';

export const TEXT_LIMIT = 1800;

/** Flow elements that carry prose of their own; every other flow element is a widget and is left out. */
const PROSE_BLOCKS = new Set(['Callout']);

interface JsxNode {
  type: 'mdxJsxFlowElement' | 'mdxJsxTextElement';
  name: string | null;
  attributes: { type: string; name?: string; value?: unknown }[];
  children: RootContent[];
}

const parser = unified().use(remarkParse).use(remarkGfm).use(remarkMdx);

export function parsePage(source: string): Root {
  return parser.parse(source) as Root;
}

function attr(node: JsxNode, name: string): string | undefined {
  const a = node.attributes.find((x) => x.type === 'mdxJsxAttribute' && x.name === name);
  return typeof a?.value === 'string' ? a.value : undefined;
}

function tableText(t: Table): string {
  const rows = t.children.map((row) => row.children.map((cell) => toString(cell)).join(' '));
  const sep = Array.from({ length: t.children[0]?.children.length ?? 0 }, () => '---').join(' ');
  if (rows.length > 0) rows.splice(1, 0, sep);
  return rows.join(' ');
}

function listText(l: List): string {
  return l.children.map((item) => '- ' + item.children.map(blockText).join(' ')).join(' ');
}

function blockText(node: RootContent): string {
  switch (node.type) {
    case 'table':
      return tableText(node);
    case 'list':
      return listText(node);
    case 'mdxjsEsm':
    case 'mdxFlowExpression':
    case 'html':
    case 'thematicBreak':
    case 'definition':
      return '';
    case 'mdxJsxFlowElement': {
      const el = node as unknown as JsxNode;
      if (!el.name || !PROSE_BLOCKS.has(el.name)) return '';
      const title = attr(el, 'title') ?? '';
      return [title, ...el.children.map(blockText)].join(' ');
    }
    case 'blockquote':
      return node.children.map(blockText).join(' ');
    default:
      return toString(node);
  }
}

export function collapse(text: string): string {
  return text.replace(/\s+/g, ' ').trim().slice(0, TEXT_LIMIT).trim();
}

export interface OpsDocSource {
  /** The document's text for a name, or undefined when there is none. */
  (name: string): string | undefined;
}

/** The operations document that an OpsDoc element shows in a language: Czech looks for the -cs file first. */
export function opsDocFor(lang: Lang, doc: string, read: OpsDocSource): string | undefined {
  if (lang === 'cs') return read(`${doc}-cs`) ?? read(doc);
  return read(doc);
}

/** The records of one page source, in document order. */
export function pageRecords(
  lang: Lang,
  page: string,
  title: string,
  source: string,
  readOps: OpsDocSource = () => undefined,
): SearchRecord[] {
  const out: SearchRecord[] = [];
  let cur: SearchRecord = { lang, page, heading: title, anchor: '', text: '' };
  const parts: string[] = [];
  const flush = () => {
    out.push({ ...cur, text: collapse(parts.join(' ')) });
    parts.length = 0;
  };
  const walk = (nodes: RootContent[], skipH1: boolean) => {
    for (const node of nodes) {
      if (node.type === 'heading') {
        if (node.depth === 1) {
          if (!skipH1) parts.push(toString(node));
          continue;
        }
        if (node.depth === 2 || node.depth === 3) {
          flush();
          const heading = toString(node).trim();
          cur = { lang, page, heading, anchor: slug(heading), text: '' };
          continue;
        }
      }
      if (node.type === 'mdxJsxFlowElement' && (node as unknown as JsxNode).name === 'OpsDoc') {
        const doc = attr(node as unknown as JsxNode, 'doc');
        const text = doc ? opsDocFor(lang, doc, readOps) : undefined;
        if (text) walk(parsePage(text).children, true);
        continue;
      }
      const t = blockText(node);
      if (t) parts.push(t);
    }
  };
  walk(parsePage(source).children, true);
  flush();
  return out;
}

export interface PageSource {
  lang: Lang;
  page: string;
  source: string;
}

/** Every page source under pages/<lang>/<id>.mdx of the handbook folder. */
export function readPageSources(academyDir: string): PageSource[] {
  const out: PageSource[] = [];
  for (const lang of ['cs', 'en'] as const) {
    const dir = join(academyDir, 'pages', lang);
    if (!existsSync(dir)) continue;
    for (const f of readdirSync(dir)) {
      if (!f.endsWith('.mdx')) continue;
      out.push({ lang, page: f.slice(0, -4), source: readFileSync(join(dir, f), 'utf8') });
    }
  }
  return out;
}

export function opsDocReader(docsDir: string): OpsDocSource {
  return (name) => {
    const f = join(docsDir, 'operations', `${name}.md`);
    return /^[a-z0-9-]+$/.test(name) && existsSync(f) ? readFileSync(f, 'utf8') : undefined;
  };
}

/** The whole index: Czech then English, pages by id, records in document order. */
export function buildIndex(sources: readonly PageSource[], readOps: OpsDocSource): SearchRecord[] {
  const out: SearchRecord[] = [];
  for (const lang of ['cs', 'en'] as const) {
    const mine = sources
      .filter((s) => s.lang === lang)
      .sort((a, b) => (a.page < b.page ? -1 : a.page > b.page ? 1 : 0));
    for (const s of mine) {
      const entry = PAGES.find((p) => p.id === s.page);
      out.push(...pageRecords(lang, s.page, entry ? entry.title[lang] : s.page, s.source, readOps));
    }
  }
  return out;
}
