// The set-list editor sheet: name, notes, the items with their own editors, "Pick a show" for a
// new item, and Save. An item keeps values outside the editor's ranges that another client
// stored: they are shown as stored and change only when the user moves that control.
import { useEffect, useState } from 'react';
import { Waves } from 'lucide-react';
import type { JamBank, SetItem, SetList } from '../../binding/api.gen';
import { findEntry, gig, newItemId, setDurationMs } from '../../gig/gigStore';
import { stepWithin } from '../../gig/itemRules';
import { fmtShowTimeShort } from '../../i18n/i18n';
import { useT } from '../../i18n/useT';
import { useSession } from '../../session/sessionStore';
import { Button } from '../../ui/Button';
import { Sheet } from '../../ui/Sheet';
import { Range, Segmented } from '../../ui/small';

export const BRIGHTNESS_MIN = 0.05;
export const LED_DELAY_LIMIT_MS = 500;
export const LED_DELAY_STEP_MS = 10;
export const GAP_LIMIT_MS = 120000;
export const GAP_STEP_MS = 1000;
export const NEW_ITEM_GAP_MS = 5000;

export const signedMs = (ms: number) => `${ms > 0 ? '+' : ''}${ms} ms`;

/** The jam bank of the open show, read once the editor has a jam item of it. */
function useJamScenes(showId: string | null): number | null {
  const [count, setCount] = useState<number | null>(null);
  useEffect(() => {
    setCount(null);
    if (!showId) return;
    let live = true;
    const b = useSession.getState().backend;
    b?.invoke('jam_bank', {})
      .then((bank: JamBank) => {
        if (live && bank && Array.isArray(bank.scenes)) setCount(bank.scenes.length);
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [showId]);
  return count;
}

function StepRow(props: {
  label: string;
  value: number;
  text: string;
  step: number;
  min: number;
  max: number;
  onChange: (v: number) => void;
}) {
  return (
    <div className="gig-step" role="group" aria-label={props.label}>
      <span className="gig-grow">{props.label}</span>
      <button
        type="button"
        className="btn secondary sm"
        aria-label={`${props.label} −`}
        disabled={props.value <= props.min}
        onClick={() => props.onChange(stepWithin(props.value, -props.step, props.min, props.max))}
      >
        −
      </button>
      <span className="mono gig-step-value" aria-live="polite">
        {props.text}
      </span>
      <button
        type="button"
        className="btn secondary sm"
        aria-label={`${props.label} +`}
        disabled={props.value >= props.max}
        onClick={() => props.onChange(stepWithin(props.value, props.step, props.min, props.max))}
      >
        +
      </button>
    </div>
  );
}

function ItemEditor({
  item,
  index,
  count,
  onChange,
  onMove,
  onRemove,
}: {
  item: SetItem;
  index: number;
  count: number;
  onChange: (it: SetItem) => void;
  onMove: (by: number) => void;
  onRemove: () => void;
}) {
  const t = useT();
  const show = useSession((s) => findEntry(s.library, item.showId));
  const openId = useSession((s) => s.session?.entry?.id ?? null);
  const jam = item.kind === 'jam';
  const scenes = useJamScenes(jam && show && openId === show.id ? openId : null);
  const patch = (p: Partial<SetItem>) => onChange({ ...item, ...p });
  const last = index === count - 1;
  return (
    <li className="gig-item card" data-testid="item-editor">
      <div className="gig-item-head">
        <span className="mono">{index + 1}.</span>
        {jam && <Waves size={14} aria-label={t('run.jam')} />}
        <span className="gig-grow">
          {show ? show.name : <span className="gig-danger">{t('setl.showMissing')}</span>}
        </span>
        {show && <span className="mono muted">{fmtShowTimeShort(show.durationMs)}</span>}
      </div>
      <div className="gig-actions">
        <Button size="sm" variant="ghost" disabled={index === 0} onClick={() => onMove(-1)}>
          {t('setl.up')}
        </Button>
        <Button size="sm" variant="ghost" disabled={last} onClick={() => onMove(1)}>
          {t('setl.down')}
        </Button>
        <Button size="sm" variant="ghost" onClick={onRemove}>
          {t('setl.remove')}
        </Button>
      </div>
      <Segmented
        label={t('setl.kind')}
        value={item.kind ?? 'show'}
        options={[
          { value: 'show', label: t('setl.kindShow') },
          { value: 'jam', label: t('setl.kindJam') },
        ]}
        onChange={(kind) => patch({ kind })}
      />
      {jam && <p className="t-caption muted">{t('setl.jamHint')}</p>}
      {jam && scenes !== null && scenes < 2 && <p className="t-caption gig-warn">{t('setl.jamFew')}</p>}
      <label className="gig-field">
        <span className="t-caption">{t('setl.note')}</span>
        <input className="gig-input" value={item.notes} onChange={(e) => patch({ notes: e.target.value })} />
      </label>
      <div className="gig-row">
        <label className="gig-check">
          <input
            type="checkbox"
            checked={item.brightness !== null}
            onChange={(e) => patch({ brightness: e.target.checked ? 1 : null })}
          />
          {t('setl.brightness')}
        </label>
        <span className="mono" data-testid="item-brightness">
          {item.brightness === null ? t('setl.unchanged') : `${Math.round(item.brightness * 100)} %`}
        </span>
      </div>
      {item.brightness !== null && (
        <Range
          label={t('setl.brightness')}
          min={5}
          max={100}
          value={Math.round(item.brightness * 100)}
          onChange={(v) => patch({ brightness: v / 100 })}
        />
      )}
      <StepRow
        label={t('setl.ledDelay')}
        value={item.latencyAdjustMs}
        text={signedMs(item.latencyAdjustMs)}
        step={LED_DELAY_STEP_MS}
        min={-LED_DELAY_LIMIT_MS}
        max={LED_DELAY_LIMIT_MS}
        onChange={(v) => patch({ latencyAdjustMs: v })}
      />
      {!last && (
        <>
          <div className="gig-row">
            <span className="gig-grow">{jam ? t('setl.afterJam') : t('setl.after')}</span>
            <Segmented
              label={jam ? t('setl.afterJam') : t('setl.after')}
              value={item.after}
              options={[
                { value: 'go', label: t('setl.waitGo') },
                { value: 'auto', label: t('setl.auto') },
              ]}
              onChange={(after) => patch({ after })}
            />
          </div>
          {item.after === 'auto' && (
            <StepRow
              label={t('setl.gap')}
              value={item.gapMs}
              text={`${Math.round(item.gapMs / 1000)} s`}
              step={GAP_STEP_MS}
              min={0}
              max={GAP_LIMIT_MS}
              onChange={(v) => patch({ gapMs: v })}
            />
          )}
        </>
      )}
    </li>
  );
}

function PickShow({ open, onPick, onClose }: { open: boolean; onPick: (id: string) => void; onClose: () => void }) {
  const t = useT();
  const library = useSession((s) => s.library);
  return (
    <Sheet open={open} onClose={onClose} title={t('setl.pick')} testId="pick-show">
      {library.length === 0 && <p className="muted">{t('setl.pickEmpty')}</p>}
      <div className="gig-pick">
        {library.map((e) => (
          <button key={e.id} type="button" className="row-item gig-pick-row" onClick={() => onPick(e.id)}>
            <span className="gig-grow">{e.name}</span>
            <span className="mono muted">{fmtShowTimeShort(e.durationMs)}</span>
          </button>
        ))}
      </div>
    </Sheet>
  );
}

export function newItem(showId: string): SetItem {
  return {
    id: newItemId(),
    showId,
    kind: 'show',
    notes: '',
    brightness: null,
    latencyAdjustMs: 0,
    after: 'go',
    gapMs: NEW_ITEM_GAP_MS,
  };
}

export function SetEditor({ initial, onClose }: { initial: SetList | null; onClose: () => void }) {
  const t = useT();
  const library = useSession((s) => s.library);
  const [draft, setDraft] = useState<SetList | null>(initial);
  const [picking, setPicking] = useState(false);
  const [saving, setSaving] = useState(false);
  useEffect(() => setDraft(initial), [initial]);
  const open = initial !== null && draft !== null;
  const items = draft?.items ?? [];
  const setItems = (next: SetItem[]) => setDraft((d) => (d ? { ...d, items: next } : d));
  const move = (i: number, by: number) => {
    const j = i + by;
    if (j < 0 || j >= items.length) return;
    const next = [...items];
    [next[i], next[j]] = [next[j] as SetItem, next[i] as SetItem];
    setItems(next);
  };
  const save = async () => {
    if (!draft) return;
    setSaving(true);
    const saved = await gig.saveSet({ ...draft, name: draft.name.trim() });
    setSaving(false);
    if (saved) onClose();
  };
  return (
    <>
      <Sheet
        open={open}
        onClose={onClose}
        title={initial?.id ? t('setl.edit') : t('setl.new')}
        testId="set-editor"
        footer={
          <Button
            variant="primary"
            block
            busy={saving}
            disabled={!draft || draft.name.trim() === ''}
            onClick={() => void save()}
            data-testid="set-save"
          >
            {t('setl.save')}
          </Button>
        }
      >
        {draft && (
          <div className="gig-editor">
            <label className="gig-field">
              <span className="t-caption">{t('setl.name')}</span>
              <input
                className="gig-input"
                value={draft.name}
                placeholder={t('setl.namePh')}
                onChange={(e) => setDraft({ ...draft, name: e.target.value })}
                data-testid="set-name"
              />
            </label>
            <label className="gig-field">
              <span className="t-caption">{t('setl.notes')}</span>
              <textarea
                className="gig-input"
                value={draft.notes}
                rows={2}
                onChange={(e) => setDraft({ ...draft, notes: e.target.value })}
              />
            </label>
            <div className="t-caption muted">
              {t('setl.shows', { n: items.length })} ·{' '}
              {t('setl.total', { t: fmtShowTimeShort(setDurationMs(draft, library)) })}
            </div>
            <ol className="gig-item-list">
              {items.map((it, i) => (
                <ItemEditor
                  key={it.id}
                  item={it}
                  index={i}
                  count={items.length}
                  onChange={(next) => setItems(items.map((x, k) => (k === i ? next : x)))}
                  onMove={(by) => move(i, by)}
                  onRemove={() => setItems(items.filter((_, k) => k !== i))}
                />
              ))}
            </ol>
            <Button block onClick={() => setPicking(true)} data-testid="set-add-show">
              {t('setl.addShow')}
            </Button>
            <p className="t-caption muted">{t('setl.holdNote')}</p>
          </div>
        )}
      </Sheet>
      <PickShow
        open={open && picking}
        onClose={() => setPicking(false)}
        onPick={(id) => {
          setPicking(false);
          setItems([...items, newItem(id)]);
        }}
      />
    </>
  );
}
