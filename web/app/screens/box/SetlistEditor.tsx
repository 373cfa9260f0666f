// The show box's set list as a local copy: edited here, validated, and uploaded to the box. The
// box's list replaces the copy whenever nothing is edited or the address changes.
import { useState } from 'react';
import type { CueView, SetListView, ShowBoxStatusView } from '../../binding/api.gen';
import { fmtShowTimeShort } from '../../i18n/i18n';
import { useT } from '../../i18n/useT';
import { session, useSession } from '../../session/sessionStore';
import { Button } from '../../ui/Button';
import { Card, Switch } from '../../ui/small';
import {
  entryDuration,
  entryFromShow,
  MAX_CUES,
  MAX_LEAD_MS,
  msToSeconds,
  secondsToMs,
  truncateUtf8,
  validateSetlist,
} from './setlist';

type MsField = 'startMs' | 'durationMs' | 'gapMs';
const MS_FIELDS: readonly [MsField, string][] = [
  ['startMs', 'box.e.start'],
  ['durationMs', 'box.e.length'],
  ['gapMs', 'box.e.gap'],
];

/** A seconds field: shows the value with one decimal, keeps the typed text while focused. */
function SecondsField({
  label,
  ms,
  onMs,
  testId,
}: {
  label: string;
  ms: number;
  onMs: (ms: number) => void;
  testId: string;
}) {
  const [text, setText] = useState<string | null>(null);
  return (
    <label className="props-field">
      <span className="t-caption">{label}</span>
      <input
        className="props-input"
        inputMode="decimal"
        value={text ?? msToSeconds(ms)}
        data-testid={testId}
        onFocus={() => setText(msToSeconds(ms))}
        onChange={(e) => {
          setText(e.target.value);
          onMs(secondsToMs(e.target.value));
        }}
        onBlur={() => setText(null)}
      />
    </label>
  );
}

export function SetlistEditor({
  address,
  boxList,
  onUploaded,
}: {
  address: string;
  boxList: SetListView;
  onUploaded: (st: ShowBoxStatusView, sl: SetListView) => void;
}) {
  const t = useT();
  const library = useSession((s) => s.library);
  const [list, setList] = useState<SetListView>(boxList);
  const [edited, setEdited] = useState(false);
  const [pick, setPick] = useState('');
  const [busy, setBusy] = useState(false);
  // The box's list replaces the copy when it changes and nothing is edited, or when the address
  // changes; adjusted while rendering, so that an edit made meanwhile is never overwritten.
  const [seen, setSeen] = useState({ boxList, address });
  if (seen.boxList !== boxList || seen.address !== address) {
    setSeen({ boxList, address });
    if (!edited || seen.address !== address) {
      setList(boxList);
      setEdited(false);
    }
  }

  const edit = (fn: (l: SetListView) => SetListView) => {
    setList((l) => fn(l));
    setEdited(true);
  };
  const setEntry = (i: number, patch: Partial<CueView>) =>
    edit((l) => ({ ...l, entries: l.entries.map((e, j) => (j === i ? { ...e, ...patch } : e)) }));
  const move = (i: number, d: number) =>
    edit((l) => {
      const j = i + d;
      if (j < 0 || j >= l.entries.length) return l;
      const entries = [...l.entries];
      [entries[i], entries[j]] = [entries[j] as CueView, entries[i] as CueView];
      return { ...l, entries };
    });
  const problem = validateSetlist(list);
  const upload = async () => {
    setBusy(true);
    const st = await session.run((b) => b.showboxSetlistPut(address, list));
    setBusy(false);
    if (!st) return;
    setEdited(false);
    onUploaded(st, list);
  };

  return (
    <Card>
      <div className="radio-form" data-testid="setlist-editor">
        <h2 className="t-title">
          {t('box.setlist')} {edited && <span className="warn-text t-caption">{t('box.unsaved')}</span>}
        </h2>
        <div className="props-switch-row">
          <Switch
            checked={list.autoAdvance}
            onChange={(v) => edit((l) => ({ ...l, autoAdvance: v }))}
            label={t('box.auto')}
          />
          <span>{t('box.auto')}</span>
        </div>
        <label className="props-field">
          <span>{t('box.lead')}</span>
          <input
            className="props-input"
            type="number"
            min={0}
            max={MAX_LEAD_MS}
            step={100}
            value={list.leadMs}
            data-testid="box-lead"
            onChange={(e) => edit((l) => ({ ...l, leadMs: Math.round(Number(e.target.value) || 0) }))}
          />
        </label>
        <ol className="props-legacy-list">
          {list.entries.map((e, i) => {
            const dur = entryDuration(e, library);
            const inLib = library.some((s) => s.showId.toLowerCase() === e.showId.toLowerCase());
            return (
              <li key={i} data-testid="box-entry" style={{ display: 'grid', justifyContent: 'stretch' }}>
                <div className="props-switch-row">
                  <strong>{i + 1}</strong>
                  <input
                    className="props-input"
                    style={{ flex: 1 }}
                    maxLength={64}
                    value={e.name}
                    aria-label={t('box.e.name')}
                    data-testid="box-entry-name"
                    onChange={(ev) => setEntry(i, { name: truncateUtf8(ev.target.value) })}
                  />
                  <Button size="sm" variant="ghost" disabled={i === 0} onClick={() => move(i, -1)}>
                    {t('box.e.up')}
                  </Button>
                  <Button size="sm" variant="ghost" disabled={i === list.entries.length - 1} onClick={() => move(i, 1)}>
                    {t('box.e.down')}
                  </Button>
                  <Button
                    size="sm"
                    variant="ghost"
                    onClick={() => edit((l) => ({ ...l, entries: l.entries.filter((_, j) => j !== i) }))}
                  >
                    {t('box.e.remove')}
                  </Button>
                </div>
                <div className="box-buttons">
                  {MS_FIELDS.map(([f, key]) => (
                    <SecondsField
                      key={f}
                      label={t(key)}
                      ms={e[f]}
                      testId={`box-entry-${f}`}
                      onMs={(ms) => setEntry(i, { [f]: ms })}
                    />
                  ))}
                  <label className="props-switch-row">
                    <input
                      type="checkbox"
                      checked={e.loop}
                      data-testid="box-entry-loop"
                      onChange={(ev) => setEntry(i, { loop: ev.target.checked })}
                    />
                    {t('box.e.loop')}
                  </label>
                </div>
                <span className="t-caption muted mono">
                  {e.showId}
                  {dur !== null && ` · ${fmtShowTimeShort(dur)}`}
                  {!inLib && ` · ${t('box.e.notInLibrary')}`}
                </span>
              </li>
            );
          })}
        </ol>
        <div className="props-switch-row">
          <select
            className="props-input"
            value={pick}
            aria-label={t('box.addShow')}
            data-testid="box-pick"
            onChange={(e) => setPick(e.target.value)}
          >
            <option value="">—</option>
            {library.map((s) => (
              <option key={s.id} value={s.id}>
                {s.name} ({fmtShowTimeShort(s.durationMs)})
              </option>
            ))}
          </select>
          <Button
            disabled={list.entries.length >= MAX_CUES || !pick}
            data-testid="box-add"
            onClick={() => {
              const show = library.find((s) => s.id === pick);
              if (show) edit((l) => ({ ...l, entries: [...l.entries, entryFromShow(show)] }));
            }}
          >
            {t('box.addShow')}
          </Button>
        </div>
        <p className="t-caption muted">{t('box.uploadHint')}</p>
        {problem && (
          <p className="danger-text" data-testid="box-problem">
            {t(problem.key, problem.params)}
          </p>
        )}
        <Button
          variant="primary"
          disabled={!!problem || !edited || busy}
          busy={busy}
          onClick={upload}
          data-testid="box-upload"
        >
          {t('box.upload')}
        </Button>
      </div>
    </Card>
  );
}
