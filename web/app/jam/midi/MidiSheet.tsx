// The MIDI sheet: the input device, the tempo source with the clock's lock, the mappings and
// learning of the six global controls.
import { useEffect, useState } from 'react';
import type { JamBank } from '../../binding/api.gen';
import type { Translator } from '../../i18n/i18n';
import { useT } from '../../i18n/useT';
import { Button } from '../../ui/Button';
import { Sheet } from '../../ui/Sheet';
import { Segmented } from '../../ui/small';
import { jam, useJam } from '../jamStore';
import { tempoOf } from '../model';
import { midiAccess, useMidiAccess } from './accessStore';
import { clockLocked, CLOCK_STALE_MS, GLOBAL_KINDS, labelOf, midiMap, useMidiMap, type MidiTarget } from './mapStore';

/** A learn target's name: the pad's scene and lane, a lane's Stop, or the global control. */
export function targetLabel(target: MidiTarget, bank: JamBank | null, t: Translator): string {
  const lane = (id: string | null) => (id === null ? t('jam.all') : (bank?.lanes.find((l) => l.id === id)?.name ?? id));
  if (target.kind === 'pad')
    return `${bank?.scenes.find((s) => s.id === target.scene)?.name ?? target.scene} · ${lane(target.lane)}`;
  if (target.kind === 'stopLane') return `${t('jam.stop')} · ${lane(target.lane)}`;
  return t(`midi.t.${target.kind}`);
}

/** Re-renders every 500 ms while shown, for the clock's lock. */
function useTicker(on: boolean): number {
  const [now, setNow] = useState(() => performance.now());
  useEffect(() => {
    if (!on) return;
    const id = window.setInterval(() => setNow(performance.now()), CLOCK_STALE_MS);
    return () => window.clearInterval(id);
  }, [on]);
  return now;
}

export function MidiSheet({ open, onClose, bank }: { open: boolean; onClose: () => void; bank: JamBank | null }) {
  const t = useT();
  const supported = useMidiAccess((s) => s.supported);
  const devices = useMidiAccess((s) => s.devices);
  const openId = useMidiAccess((s) => s.openId);
  const running = useJam((s) => s.running);
  const tempoSource = useJam((s) => s.tempoSource);
  const status = useJam((s) => s.status);
  const mapping = useMidiMap((s) => s.mapping);
  const learning = useMidiMap((s) => s.learning);
  const ticks = useMidiMap((s) => s.clockTicks);
  const lastClockAt = useMidiMap((s) => s.lastClockAt);
  const now = useTicker(open && running && tempoSource === 'midi_clock');
  const openName = devices.find((d) => d.id === openId)?.name ?? null;
  const tempo = tempoOf(status, bank);
  const locked = clockLocked(ticks, lastClockAt, Math.max(now, performance.now()));

  return (
    <Sheet open={open} onClose={onClose} title={t('midi.title')} testId="midi-sheet">
      {supported === false ? (
        <p data-testid="midi-unsupported">{t('midi.unsupported')}</p>
      ) : (
        <div className="jam-midi">
          <h3 className="t-h3">{t('midi.device')}</h3>
          {devices.length === 0 ? (
            <p className="muted">{t('midi.noDevice')}</p>
          ) : (
            <div className="jam-midi-devices" role="radiogroup" aria-label={t('midi.device')}>
              {[{ id: null as string | null, name: t('midi.off') }, ...devices].map((d) => (
                <button
                  key={d.id ?? 'off'}
                  type="button"
                  role="radio"
                  aria-checked={d.id === openId}
                  className="btn secondary sm"
                  data-testid={`midi-dev-${d.id ?? 'off'}`}
                  onClick={() => void midiAccess.open(d.id)}
                >
                  {d.name}
                </button>
              ))}
            </div>
          )}
          {openName && <p data-testid="midi-connected">{t('midi.connected', { name: openName })}</p>}
        </div>
      )}
      {running && (
        <div className="jam-midi">
          <h3 className="t-h3">{t('midi.tempoSource')}</h3>
          <div className={supported === false ? 'jam-disabled' : undefined}>
            <Segmented
              label={t('midi.tempoSource')}
              value={tempoSource}
              options={[
                { value: 'internal' as const, label: t('midi.internal') },
                { value: 'midi_clock' as const, label: t('midi.clock') },
              ]}
              onChange={(v) => {
                if (supported !== false) void jam.setTempoSource(v);
              }}
            />
          </div>
          {tempoSource === 'midi_clock' && (
            <p data-testid="midi-clock">
              {locked ? t('midi.locked', { bpm: tempo !== null ? tempo.toFixed(1) : '?' }) : t('midi.waiting')}
            </p>
          )}
        </div>
      )}
      {openId !== null && (
        <div className="jam-midi">
          <div className="jam-midi-row">
            <span>{t('midi.mappings', { n: mapping.length })}</span>
            <Button size="sm" variant="ghost" onClick={() => midiMap.clear()}>
              {t('midi.clear')}
            </Button>
            <Button
              size="sm"
              variant="primary"
              data-testid="midi-learn"
              onClick={() => {
                if (learning) midiMap.stopLearning();
                else {
                  midiMap.startLearning();
                  onClose();
                }
              }}
            >
              {learning ? t('midi.done') : t('midi.learn')}
            </Button>
          </div>
          <p className="t-caption muted">{t('midi.hint')}</p>
          {GLOBAL_KINDS.map((kind) => {
            const target = { kind } as MidiTarget;
            const label = labelOf(mapping, target);
            return (
              <div key={kind} className="jam-midi-row">
                <span className="jam-midi-name">{t(`midi.t.${kind}`)}</span>
                <span className="t-caption muted">{label ?? '—'}</span>
                <Button size="sm" variant="secondary" onClick={() => midiMap.setLearnTarget(target)}>
                  {t('midi.learn')}
                </Button>
                {label && (
                  <button
                    type="button"
                    className="linkbtn"
                    aria-label={t('midi.remove')}
                    title={t('midi.remove')}
                    onClick={() => midiMap.remove(target)}
                  >
                    ×
                  </button>
                )}
              </div>
            );
          })}
        </div>
      )}
    </Sheet>
  );
}
