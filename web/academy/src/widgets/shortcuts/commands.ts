// The Atelier command registry, compiled in as its source text, read back into the commands that
// have default keys. A line declaring a command (id, label key, optional label variables, group
// key) yields one command with the quoted strings of its key list; a command without keys is left
// out. The numbered view-recall template adds one entry for all ten digits.
import registryText from './atelierCommands.txt?raw';

export interface ShortcutCommand {
  id: string;
  labelKey: string;
  /** Values for the label's "{name}" places. */
  vars: Record<string, string>;
  group: string;
  /** The default keys as the registry writes them. */
  keys: string[];
}

export interface ShortcutGroup {
  group: string;
  commands: ShortcutCommand[];
}

const STR = String.raw`'(?:[^'\\]|\\.)*'|"(?:[^"\\]|\\.)*"`;
const VAR = String.raw`\w+\s*:\s*(?:${STR}|[\w.+-]+)`;
const COMMAND = new RegExp(
  String.raw`\{\s*id:\s*(${STR})\s*,\s*label:\s*(${STR})\s*,\s*` +
    String.raw`(?:vars:\s*\{((?:\s*${VAR}\s*,?)*)\s*\}\s*,\s*)?` +
    String.raw`group:\s*(${STR})\s*(?:,\s*keys:\s*\[((?:\s*(?:${STR})\s*,?)*)\s*\])?`,
);
const TEMPLATE = new RegExp(
  String.raw`\bid:\s*\x60([\w.]+)\.\$\{(\w+)\}\x60\s*,\s*label:\s*(${STR})\s*,.*?\bgroup:\s*(${STR})`,
);
const QUOTED = new RegExp(STR, 'g');
const VARS = new RegExp(String.raw`(\w+)\s*:\s*(${STR}|[\w.+-]+)`, 'g');

/** The digit template's single entry: its keys and its "{n}" text. */
export const DIGIT_KEYS = '0…9';
export const DIGIT_RANGE = '0–9';

function unquote(s: string): string {
  return s.slice(1, -1).replace(/\\(.)/g, '$1');
}

function value(s: string): string {
  return s.startsWith("'") || s.startsWith('"') ? unquote(s) : s;
}

/** The commands with keys, in the registry's order. */
export function parseRegistry(text: string): ShortcutCommand[] {
  const out: ShortcutCommand[] = [];
  for (const line of text.split('\n')) {
    const t = TEMPLATE.exec(line);
    if (t) {
      out.push({
        id: t[1]!,
        labelKey: unquote(t[3]!),
        vars: { [t[2]!]: DIGIT_RANGE },
        group: unquote(t[4]!),
        keys: [DIGIT_KEYS],
      });
      continue;
    }
    const m = COMMAND.exec(line);
    if (!m) continue;
    const keys = [...(m[5] ?? '').matchAll(QUOTED)].map((q) => unquote(q[0]));
    if (keys.length === 0) continue;
    const vars: Record<string, string> = {};
    for (const v of (m[3] ?? '').matchAll(VARS)) vars[v[1]!] = value(v[2]!);
    out.push({ id: unquote(m[1]!), labelKey: unquote(m[2]!), vars, group: unquote(m[4]!), keys });
  }
  return out;
}

/** The commands by group, the groups in the order they first appear. */
export function groupCommands(commands: readonly ShortcutCommand[]): ShortcutGroup[] {
  const groups = new Map<string, ShortcutCommand[]>();
  for (const c of commands) {
    const list = groups.get(c.group) ?? [];
    list.push(c);
    groups.set(c.group, list);
  }
  return [...groups].map(([group, list]) => ({ group, commands: list }));
}

export const ATELIER_REGISTRY = registryText;

let atelier: ShortcutGroup[] | null = null;

/** Atelier's commands with default keys, by group. */
export function atelierShortcutGroups(): ShortcutGroup[] {
  atelier ??= groupCommands(parseRegistry(ATELIER_REGISTRY));
  return atelier;
}
