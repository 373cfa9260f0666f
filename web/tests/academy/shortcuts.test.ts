// @vitest-environment happy-dom
// The timeline page's reference tables: the key normaliser and its display, the command registry
// reader, Atelier's default shortcuts by group, the mouse gestures, and both widgets mounted in
// their demo slots in both languages.
import { cleanup } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import '../../academy/src/widgets/groups/shortcuts';
import { atelierShortcutGroups, parseRegistry } from '../../academy/src/widgets/shortcuts/commands';
import { displayGesture, GESTURE_WORDS_CS, GESTURES } from '../../academy/src/widgets/shortcuts/gestures';
import { displayKeys, normaliseKeys } from '../../academy/src/widgets/shortcuts/keys';
import { COMMAND_LABELS, commandText } from '../../academy/src/widgets/shortcuts/labels';
import { mountWidget } from './hardwareWidgets';

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe('key notation', () => {
  it.each([
    // written, canonical, shown
    ['Mod+Shift+Z', 'Mod+Shift+Z', 'Ctrl+Shift+Z'],
    ['shift+MOD+z', 'Mod+Shift+Z', 'Ctrl+Shift+Z'],
    ['ctrl+z', 'Mod+Z', 'Ctrl+Z'],
    ['Control+s', 'Mod+S', 'Ctrl+S'],
    ['Command+Option+x', 'Mod+Alt+X', 'Ctrl+Alt+X'],
    ['meta+opt+a', 'Mod+Alt+A', 'Ctrl+Alt+A'],
    ['Shift+Alt+Cmd+K', 'Mod+Alt+Shift+K', 'Ctrl+Alt+Shift+K'],
    ['alt+alt+q', 'Alt+Q', 'Alt+Q'],
    ['?', 'Shift+/', 'Shift+/'],
    ['Shift+/', 'Shift+/', 'Shift+/'],
    ['Shift+?', 'Shift+/', 'Shift+/'],
    ['Mod+?', 'Mod+Shift+/', 'Ctrl+Shift+/'],
    ['{', 'Shift+[', 'Shift+['],
    ['alt+}', 'Alt+Shift+]', 'Alt+Shift+]'],
    ['!', 'Shift+1', 'Shift+1'],
    ['_', 'Shift+-', 'Shift+-'],
    ['a', 'A', 'A'],
    ['shift+a', 'Shift+A', 'Shift+A'],
    ['f1', 'F1', 'F1'],
    ['F12', 'F12', 'F12'],
    ['mod+f5', 'Mod+F5', 'Ctrl+F5'],
    ['+', '+', '+'],
    ['Mod++', 'Mod++', 'Ctrl++'],
    ['ctrl+alt++', 'Mod+Alt++', 'Ctrl+Alt++'],
    ['Mod+-', 'Mod+-', 'Ctrl+-'],
    ['space', 'Space', 'Space'],
    ['esc', 'Escape', 'Escape'],
    ['del', 'Delete', 'Delete'],
    ['left', 'ArrowLeft', '←'],
    ['Shift+Right', 'Shift+ArrowRight', 'Shift+→'],
    ['alt+arrowup', 'Alt+ArrowUp', 'Alt+↑'],
    ['down', 'ArrowDown', '↓'],
    ['home', 'Home', 'Home'],
    ['END', 'End', 'End'],
    ['page up', 'PageUp', 'PageUp'],
    ['pgdn', 'PageDown', 'PageDown'],
    ['return', 'Enter', 'Enter'],
    ['tab', 'Tab', 'Tab'],
    ['ins', 'Insert', 'Insert'],
  ])('%s → %s, shown as %s', (written, canonical, shown) => {
    expect(normaliseKeys(written)).toBe(canonical);
    expect(displayKeys(written)).toBe(shown);
  });

  it.each([
    ['ctrl+z', 'Ctrl+Z'],
    ['Ctrl+Cmd+Shift+Alt+Space', 'Mod+Ctrl+Alt+Shift+Space'],
    ['cmd+z', 'Mod+Z'],
  ])('on a Mac Ctrl stays Ctrl: %s → %s', (written, canonical) => {
    expect(normaliseKeys(written, { mac: true })).toBe(canonical);
  });

  it.each([
    ['Hyper+X', 'unknown modifier "Hyper"'],
    ['Mod+', 'no key'],
  ])('%s is refused', (written, message) => {
    expect(() => normaliseKeys(written)).toThrow(message);
  });
});

describe('registry reader', () => {
  const text = [
    '// { id: "comment.only" } is not a command',
    "  { id: 'a.one', label: 'cmd.one', group: 'cmd.group.a', keys: ['Mod+1'] },",
    "  { id: 'a.none', label: 'cmd.none', group: 'cmd.group.a', keys: [] },",
    "  { id: 'a.missing', label: 'cmd.missing', group: 'cmd.group.a' },",
    "  { id: 'b.vars', label: 'cmd.vars', vars: { arrow: '←', step: 2 }, group: 'cmd.group.b', keys: [']', ','] },",
    "  { id: \"b.quote\", label: 'cmd.quote', group: 'cmd.group.b', keys: ['\\'', \"Shift+]\"] },",
    "  ...digits.map((n) => ({ id: `b.recall.${n}`, label: 'cmd.recall', vars: { n }, group: 'cmd.group.b', keys: [`${n}`] })),",
  ].join('\n');

  it('keeps the commands with keys, their variables and quoted keys, and one entry for the digit template', () => {
    expect(parseRegistry(text)).toEqual([
      { id: 'a.one', labelKey: 'cmd.one', vars: {}, group: 'cmd.group.a', keys: ['Mod+1'] },
      { id: 'b.vars', labelKey: 'cmd.vars', vars: { arrow: '←', step: '2' }, group: 'cmd.group.b', keys: [']', ','] },
      { id: 'b.quote', labelKey: 'cmd.quote', vars: {}, group: 'cmd.group.b', keys: ["'", 'Shift+]'] },
      { id: 'b.recall', labelKey: 'cmd.recall', vars: { n: '0–9' }, group: 'cmd.group.b', keys: ['0…9'] },
    ]);
  });
});

describe('Atelier shortcuts', () => {
  const groups = atelierShortcutGroups();
  const byId = new Map(groups.flatMap((g) => g.commands.map((c) => [c.id, c] as const)));

  it('lists these commands by group, view.recall standing for the ten digit keys', () => {
    expect(groups.map((g) => [g.group, g.commands.map((c) => c.id)])).toEqual([
      ['cmd.group.file', ['file.new', 'file.open', 'file.save', 'file.saveAs', 'file.export']],
      [
        'cmd.group.edit',
        [
          'edit.undo',
          'edit.redo',
          'edit.delete',
          'edit.copy',
          'edit.cut',
          'edit.paste',
          'edit.duplicate',
          'edit.split',
          'edit.selectAll',
          'edit.deselect',
          'edit.rename',
          'edit.nudgeLeft',
          'edit.nudgeRight',
          'edit.nudgeLeftBig',
          'edit.nudgeRightBig',
          'edit.nudgeLeftFine',
          'edit.nudgeRightFine',
          'edit.trimStartToPlayhead',
          'edit.trimEndToPlayhead',
          'edit.trimStartIn',
          'edit.trimStartOut',
          'edit.trimEndIn',
          'edit.trimEndOut',
        ],
      ],
      ['cmd.group.editMode', ['mode.ripple', 'mode.roll', 'mode.slip', 'mode.normal']],
      [
        'cmd.group.transport',
        [
          'transport.play',
          'transport.shuttleBack',
          'transport.stop',
          'transport.shuttleFwd',
          'transport.start',
          'transport.end',
          'transport.loop',
          'transport.loopSel',
          'transport.follow',
          'transport.tap',
        ],
      ],
      [
        'cmd.group.navigate',
        ['nav.prevMarker', 'nav.nextMarker', 'nav.prevEdge', 'nav.nextEdge', 'nav.prevBar', 'nav.nextBar'],
      ],
      ['cmd.group.insert', ['insert.marker', 'insert.track', 'insert.pattern', 'insert.newPattern']],
      [
        'cmd.group.view',
        [
          'view.zoomSel',
          'view.fit',
          'view.zoomIn',
          'view.zoomOut',
          'view.stage',
          'view.search',
          'view.shortcuts',
          'view.recall',
        ],
      ],
      ['cmd.group.settings', ['settings.open']],
    ]);
  });

  it.each([
    ['transport.play', ['Space']],
    ['transport.shuttleBack', ['J']],
    ['transport.stop', ['K']],
    ['transport.shuttleFwd', ['L']],
    ['edit.split', ['S']],
    ['mode.ripple', ['R']],
    ['mode.roll', ['Shift+R']],
    ['mode.slip', ['Y']],
    ['mode.normal', ['N']],
    ['edit.trimStartToPlayhead', ['[']],
    ['edit.trimEndToPlayhead', [']']],
    ['edit.nudgeLeftBig', ['Shift+←']],
    ['edit.nudgeRightBig', ['Shift+→']],
    ['edit.nudgeLeftFine', ['Alt+←']],
    ['edit.nudgeRightFine', ['Alt+→']],
    ['nav.prevMarker', [',']],
    ['nav.nextMarker', ['.']],
    ['nav.prevBar', ['PageUp']],
    ['nav.nextBar', ['PageDown']],
    ['edit.redo', ['Ctrl+Shift+Z', 'Ctrl+Y']],
    ['edit.delete', ['Delete', 'Backspace']],
    ['view.shortcuts', ['Shift+/']],
    ['settings.open', ['Ctrl+,']],
    ['view.recall', ['0…9']],
  ])('%s is shown as %j', (id, shown) => {
    expect(byId.get(id)!.keys.map(displayKeys)).toEqual(shown);
  });

  it('gives no two commands the same key', () => {
    const owner = new Map<string, string>();
    for (const c of byId.values())
      for (const k of c.keys) {
        const key = normaliseKeys(k);
        expect(owner.get(key), `${key}: ${c.id}`).toBeUndefined();
        owner.set(key, c.id);
      }
  });

  it('has a Czech and an English text for every group and label', () => {
    for (const g of groups)
      for (const key of [g.group, ...g.commands.map((c) => c.labelKey)])
        for (const lang of ['cs', 'en'] as const) expect(COMMAND_LABELS[lang][key], `${lang} ${key}`).toBeTruthy();
  });

  it.each([
    ['en', 'view.recall', 'Recall view 0–9'],
    ['cs', 'view.recall', 'Vyvolat pohled 0–9'],
    ['en', 'edit.nudgeLeftBig', 'Nudge ← by a bar'],
    ['cs', 'edit.nudgeRightFine', 'Posunout → o snímek'],
  ] as const)('%s label of %s: %s', (lang, id, text) => {
    const c = byId.get(id)!;
    expect(commandText(lang, c.labelKey, c.vars)).toBe(text);
  });

  it('falls back to the key itself for a label it does not know', () => {
    expect(commandText('cs', 'cmd.unknown')).toBe('cmd.unknown');
  });
});

describe('timeline gestures', () => {
  it('lists the gestures in order', () => {
    expect(GESTURES.map((g) => g.id)).toEqual([
      'move',
      'duplicate',
      'noSnap',
      'toggleSel',
      'rangeSel',
      'marquee',
      'trim',
      'roll',
      'slip',
      'fade',
      'curvePoint',
      'curveFine',
      'bezier',
      'zoom',
      'hscroll',
      'pan',
      'minimap',
    ]);
  });

  it.each([
    ['Drag', 'drag', 'tažení'],
    ['Alt+Drag', 'Alt + drag', 'Alt + tažení'],
    ['Mod+Drag', 'Ctrl + drag', 'Ctrl + tažení'],
    ['Shift+Click', 'Shift + click', 'Shift + klik'],
    ['Mod+Wheel', 'Ctrl + wheel', 'Ctrl + kolečko'],
    ['Drag edge (Roll mode)', 'drag edge (Roll mode)', 'tažení okraje (režim Roll)'],
    ['Click line / Mod+Click', 'click line / Ctrl + click', 'klik na čáru / Ctrl + klik'],
    ['Middle-drag', 'middle-drag', 'tažení prostředním tlačítkem'],
  ])('%s is shown as "%s" and "%s"', (gesture, en, cs) => {
    expect(displayGesture(gesture, 'en')).toBe(en);
    expect(displayGesture(gesture, 'cs')).toBe(cs);
  });

  it('translates every gesture word and describes every gesture in both languages', () => {
    for (const g of GESTURES) {
      for (const alt of g.gesture.split(' / '))
        for (const part of alt.split('+'))
          if (!['Mod', 'Alt', 'Shift'].includes(part)) expect(GESTURE_WORDS_CS[part], `${g.id}: ${part}`).toBeTruthy();
      expect(g.description.cs && g.description.en, g.id).toBeTruthy();
    }
  });
});

describe('the widgets in their slots', () => {
  it.each(['en', 'cs'] as const)('in %s: one table per group with its rows, keys as key caps', async (lang) => {
    const title = lang === 'cs' ? 'Klávesové zkratky Atelieru (výchozí)' : 'Atelier keyboard shortcuts (defaults)';
    const { card } = await mountWidget(lang, 'AtelierShortcuts', title);
    const tables = [...card.querySelectorAll('[data-group]')];
    const groups = atelierShortcutGroups();
    expect(tables.map((t) => t.getAttribute('data-group'))).toEqual(groups.map((g) => g.group));
    const edit = card.querySelector('[data-group="cmd.group.edit"]')!;
    expect([...edit.querySelectorAll('th')].map((th) => th.textContent)).toEqual(
      lang === 'cs' ? ['Úpravy', 'Příkaz'] : ['Edit', 'Command'],
    );
    const redo = card.querySelector('[data-id="edit.redo"]')!;
    expect([...redo.querySelectorAll('kbd')].map((k) => k.textContent)).toEqual(['Ctrl+Shift+Z', 'Ctrl+Y']);
    expect(redo.querySelector('td')!.textContent).toBe('Ctrl+Shift+Z / Ctrl+Y');
    expect(redo.querySelectorAll('td')[1]!.textContent).toBe(lang === 'cs' ? 'Znovu' : 'Redo');
    expect(card.querySelector('[data-id="view.recall"] td:last-child')!.textContent).toBe(
      lang === 'cs' ? 'Vyvolat pohled 0–9' : 'Recall view 0–9',
    );
    expect(card.querySelectorAll('tbody tr')).toHaveLength(groups.reduce((n, g) => n + g.commands.length, 0));
    expect([...card.querySelectorAll('kbd')].some((k) => /⌘|Cmd|Mod|Meta/.test(k.textContent!))).toBe(false);
  });

  it.each(['en', 'cs'] as const)('in %s: a row per gesture in the language', async (lang) => {
    const title = lang === 'cs' ? 'Gesta myší na časové ose' : 'Timeline mouse gestures';
    const { card } = await mountWidget(lang, 'TimelineGestures', title);
    expect([...card.querySelectorAll('tbody tr')].map((r) => r.getAttribute('data-id'))).toEqual(
      GESTURES.map((g) => g.id),
    );
    const dup = card.querySelector('[data-id="duplicate"]')!.querySelectorAll('td');
    expect(dup[0]!.textContent).toBe(lang === 'cs' ? 'Alt + tažení' : 'Alt + drag');
    expect(dup[1]!.textContent).toBe(GESTURES[1]!.description[lang]);
  });
});
