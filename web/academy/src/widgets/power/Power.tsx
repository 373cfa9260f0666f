// The power page's widgets: the current budget of an effect on a prop with the battery's runtime,
// and the charge current that resistor R22 sets.
import { useEffect, useMemo, useState } from 'react';
import { listTemplates } from '../../../../app/authoring/props/templates';
import { physicalLedCount } from '../../../../app/authoring/props/profile';
import { fmtNumber, useL, useLang } from '../../lang';
import { ControlGrid, RangeControl, SelectChoice, Stat, Stats } from '../controls';
import { builtinProfile } from '../demoProject';
import { DemoPlayer } from '../DemoPlayer';
import { WidgetCard } from '../WidgetCard';
import { budget, chargeModel, measureLevel, runtimeText, type BudgetEffect } from './rules';

const amps = (lang: 'cs' | 'en', mA: number) => `${fmtNumber(lang, mA / 1000, 2)} A`;

type Measured = { key: string; level: number } | { key: string; error: string };

export function PowerBudget() {
  const l = useL();
  const lang = useLang();
  const [profileId, setProfileId] = useState('lf.staff.2x36');
  const [effect, setEffect] = useState<BudgetEffect>('rainbow');
  const [master, setMaster] = useState(60);
  const [limiter, setLimiter] = useState(1500);
  const [capacity, setCapacity] = useState(2500);
  const profile = useMemo(() => builtinProfile(profileId), [profileId]);
  const props = useMemo(
    () =>
      listTemplates().map((p) => ({
        value: p.id,
        label: `${p.name || p.id} · ${physicalLedCount(p)} LED`,
      })),
    [],
  );

  const key = `${profileId}|${effect}`;
  const [measured, setMeasured] = useState<Measured | null>(null);
  useEffect(() => {
    let live = true;
    // A player of its own per measurement: an older one still running cannot swap the show.
    const player = new DemoPlayer();
    measureLevel(player, profileId, effect)
      .then(
        (level) => live && setMeasured({ key, level }),
        (e: unknown) => {
          console.error('[academy demo]', e);
          if (live) setMeasured({ key, error: e instanceof Error ? e.message : String(e) });
        },
      )
      .finally(() => player.dispose());
    return () => {
      live = false;
    };
  }, [key, profileId, effect]);
  const current = measured?.key === key ? measured : null;
  const level = current && 'level' in current ? current.level : null;
  const b = budget(profile, level ?? 0, { master, limiter_mA: limiter, capacity_mAh: capacity });
  const pct = (mA: number) => `${Math.min(100, (mA / b.barMax) * 100)}%`;

  const effects: { value: BudgetEffect; label: string }[] = [
    { value: 'white', label: l('Plná bílá (nejhorší případ)', 'Full white (worst case)') },
    { value: 'rainbow', label: l('Duha', 'Rainbow') },
    { value: 'fire', label: l('Oheň', 'Fire') },
    { value: 'chase', label: l('Honička (2 body)', 'Chase (2 dots)') },
    { value: 'sparkle', label: l('Jiskření', 'Sparkle') },
  ];

  return (
    <WidgetCard
      wide
      title={l('Proudový rozpočet a výdrž baterie', 'Current budget and battery runtime')}
      hint={l(
        'Efekt se přeloží a vykreslí stejně jako na rekvizitě; z jeho průměrného jasu vychází odběr.',
        'The effect is compiled and rendered as on the prop; the current follows from its average level.',
      )}
    >
      <ControlGrid>
        <SelectChoice label={l('Rekvizita', 'Prop')} value={profileId} options={props} onChange={setProfileId} />
        <SelectChoice label={l('Efekt', 'Effect')} value={effect} options={effects} onChange={setEffect} />
        <RangeControl
          label={l('Celkový jas', 'Master brightness')}
          value={master}
          onChange={setMaster}
          min={5}
          max={100}
          unit="%"
          defaultValue={60}
        />
        <RangeControl
          label={l('Omezovač proudu ve firmwaru', 'Firmware current limiter')}
          value={limiter}
          onChange={setLimiter}
          min={300}
          max={4000}
          step={100}
          unit="mA"
          defaultValue={1500}
        />
        <RangeControl
          label={l('Kapacita článku', 'Cell capacity')}
          value={capacity}
          onChange={setCapacity}
          min={500}
          max={5000}
          step={100}
          unit="mAh"
          defaultValue={2500}
        />
      </ControlGrid>
      <Stats>
        <Stat label={l('fyzických LED', 'physical LEDs')} value={fmtNumber(lang, b.leds)} />
        <Stat
          label={l('průměrný jas efektu', 'average effect level')}
          value={level === null ? '…' : `${fmtNumber(lang, Math.round(level * 100))} %`}
        />
        <Stat
          label={l('odhad LED (bez omezení)', 'LED estimate (unlimited)')}
          value={amps(lang, b.unlimited)}
          tone={b.unlimited > limiter ? 'warn' : 'ok'}
        />
        <Stat label={l('celkem z baterie', 'total from the battery')} value={amps(lang, b.total)} tone="accent" />
        <Stat label={l('výdrž (85 % kapacity)', 'runtime (85 % of capacity)')} value={runtimeText(lang, b.runtimeH)} />
      </Stats>
      {current && 'error' in current && (
        <p className="demo-error-line" role="status">
          {l('Jas efektu se nepodařilo změřit', 'The effect level could not be measured')}: {current.error}
        </p>
      )}
      <div
        className="power-bar"
        role="img"
        aria-label={`${amps(lang, b.unlimited)} / ${amps(lang, limiter)}`}
        style={{
          position: 'relative',
          height: 18,
          borderRadius: 4,
          background: 'var(--s4, #2a2e3a)',
          margin: '1.6em 0 0.4em',
        }}
      >
        <div
          style={{
            width: pct(b.unlimited),
            height: '100%',
            borderRadius: 4,
            background: b.unlimited > limiter ? 'var(--warn, #ffb020)' : 'var(--ok, #3ad07a)',
          }}
        />
        {[
          { at: limiter, text: l('omezovač', 'limiter') },
          { at: b.fullWhite, text: l('plná bílá', 'full white') },
        ].map((m) => (
          <span
            key={m.text}
            style={{ position: 'absolute', left: pct(m.at), top: -16, bottom: 0, borderLeft: '2px solid currentColor' }}
          >
            <span
              style={{
                position: 'absolute',
                top: -2,
                // Near the bar's right end the label sits to the left of its mark.
                ...(m.at / b.barMax > 0.8 ? { right: 4 } : { left: 4 }),
                fontSize: '0.75em',
                whiteSpace: 'nowrap',
              }}
            >
              {m.text}
            </span>
          </span>
        ))}
      </div>
      <p className="demo-note">
        {b.limiting
          ? l(
              'Efekt chce víc, než omezovač dovolí: firmware ztlumí celý snímek na hodnotu omezovače.',
              'The effect wants more than the limiter allows: the firmware dims the whole frame to the limiter’s value.',
            )
          : l('Efekt se pod omezovač vejde.', 'The effect fits under the limiter.')}{' '}
        {l(
          'Omezovač nechte na 1,5–2 A: cesty a spínač desky nejsou proměřené, i když stavitel rekvizit dovolí 3 A.',
          'Keep the limiter at 1.5–2 A: the board’s traces and switch are unmeasured, although the prop builder allows 3 A.',
        )}
      </p>
    </WidgetCard>
  );
}

export function ChargeCurrent() {
  const l = useL();
  const lang = useLang();
  const [r22, setR22] = useState(1);
  const [capacity, setCapacity] = useState(1000);
  const c = chargeModel(r22, capacity);
  return (
    <WidgetCard
      title={l('Nabíjecí proud a odpor R22', 'Charge current and resistor R22')}
      hint={l(
        'Nabíječka MCP73831 nabíjí proudem přibližně 1000 V / R22.',
        'The MCP73831 charger charges at about 1000 V / R22.',
      )}
    >
      <ControlGrid>
        <RangeControl
          label="R22"
          value={r22}
          onChange={setR22}
          min={1}
          max={10}
          step={0.1}
          unit="kΩ"
          format={(v) => fmtNumber(lang, v, 1)}
          defaultValue={1}
        />
        <RangeControl
          label={l('Kapacita článku', 'Cell capacity')}
          value={capacity}
          onChange={setCapacity}
          min={200}
          max={5000}
          step={50}
          unit="mAh"
          defaultValue={1000}
        />
      </ControlGrid>
      <Stats>
        <Stat label={l('nabíjecí proud', 'charge current')} value={`${fmtNumber(lang, c.mA)} mA`} tone={c.mATone} />
        <Stat label={l('rychlost nabíjení', 'charge rate')} value={`${fmtNumber(lang, c.cRate, 2)} C`} tone={c.cTone} />
        <Stat label={l('doba nabíjení', 'charge time')} value={`≈ ${fmtNumber(lang, c.hours, 1)} h`} />
      </Stats>
      <p className="demo-note">
        {c.mA > 500
          ? l(
              'Nad 500 mA je nabíječka mimo svůj jmenovitý rozsah. Doporučujeme R22 = 2 kΩ (500 mA).',
              'Above 500 mA the charger is out of its rating. R22 = 2 kΩ (500 mA) is recommended.',
            )
          : l('V jmenovitém rozsahu nabíječky.', 'Within the charger’s rating.')}
        {c.cRate > 1 &&
          ' ' +
            l(
              'Proud je vyšší než 1 C: zvolte větší článek nebo větší R22.',
              'The current is above 1 C: choose a bigger cell or a larger R22.',
            )}
      </p>
    </WidgetCard>
  );
}
