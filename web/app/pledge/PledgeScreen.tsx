// The show-day screen: the plan's hero with the countdown, the show's name, start and set list,
// the five-point pledge and the reminders with the notification banner. Edits go through the
// pledge store, which stores the plan and replans the reminders.
import { useEffect, useId, useState } from 'react';
import { useGig } from '../gig/gigStore';
import { localeTag } from '../i18n/i18n';
import { usePair } from '../i18n/useT';
import type { ScreenProps } from '../nav/routes';
import { useSession } from '../session/sessionStore';
import { Button } from '../ui/Button';
import { haptics } from '../ui/haptics';
import { Segmented, Switch } from '../ui/small';
import {
  checkStart,
  doneCount,
  EARLIEST_AHEAD_MS,
  notifyBlocked,
  notifyCanAsk,
  notifyReady,
  phaseOf,
  PLEDGE_ITEMS,
  TITLE_MAX,
  timeLeftText,
  toFieldValue,
  type ChargeLead,
  type NotifyState,
} from './model';
import { requestNotifications, usePledge } from './pledgeStore';
import './pledge.css';

export const CLOCK_REFRESH_MS = 30_000;

function useClock(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const id = setInterval(() => setNow(Date.now()), CLOCK_REFRESH_MS);
    return () => clearInterval(id);
  }, []);
  return now;
}

type Banner = 'unsupported' | 'on' | 'ask' | 'blocked' | null;
export function bannerKind(n: NotifyState): Banner {
  if (!n.supported) return 'unsupported';
  if (notifyReady(n)) return 'on';
  if (notifyCanAsk(n)) return 'ask';
  if (notifyBlocked(n)) return 'blocked';
  return null;
}

export default function PledgeScreen(_props: ScreenProps) {
  const p = usePair();
  const now = useClock();
  const plan = usePledge((s) => s.pledge);
  const notify = usePledge((s) => s.notify);
  const next = usePledge((s) => s.next);
  const sets = useGig((s) => s.sets);
  const [busy, setBusy] = useState(false);
  // A typed start that was refused stays in the field with its error until it is corrected.
  const [refused, setRefused] = useState<{ text: string; why: 'invalid' | 'early' } | null>(null);
  const ids = { name: useId(), start: useId(), set: useId(), lead: useId() };
  const update = usePledge.getState().update;
  const phase = phaseOf(plan, now);
  const locale = localeTag(p.lang);
  const ticked = doneCount(plan);
  const kind = bannerKind(notify);
  const anySwitch = plan.reminders.charge || plan.reminders.morning || plan.reminders.pack;

  const longDate = (ms: number) =>
    new Date(ms).toLocaleString(locale, {
      weekday: 'long',
      day: 'numeric',
      month: 'long',
      hour: '2-digit',
      minute: '2-digit',
    });
  const shortDate = (ms: number) =>
    new Date(ms).toLocaleString(locale, { weekday: 'short', hour: '2-digit', minute: '2-digit' });

  const allow = async () => {
    setBusy(true);
    try {
      await requestNotifications();
      if (notifyReady(usePledge.getState().notify)) haptics.trigger('success');
    } finally {
      setBusy(false);
    }
  };

  const hero = (
    <section className="card pledge-hero" data-testid="pledge-hero" data-phase={phase}>
      {phase === 'none' || phase === 'over' || plan.showAt === null ? (
        <>
          <div className="pledge-countdown">{p('Žádná show v plánu', 'No show planned')}</div>
          <p>{p('Nastavte datum a čas příští show.', 'Set the date and time of your next show.')}</p>
        </>
      ) : (
        <>
          <div className="pledge-kicker">{plan.title.trim() || p('Příští show', 'Next show')}</div>
          <div className="pledge-countdown">
            {phase === 'live'
              ? p('Show právě běží', 'The show is on')
              : `${p('Za', 'In')} ${timeLeftText(p.lang, plan.showAt - now)}`}
          </div>
          <div>{longDate(plan.showAt)}</div>
        </>
      )}
    </section>
  );

  const show = (
    <section className="card pledge-section" aria-labelledby={`${ids.name}-h`}>
      <h2 id={`${ids.name}-h`}>{p('Show', 'Show')}</h2>
      <label className="pledge-field" htmlFor={ids.name}>
        {p('Název', 'Name')}
        <input
          id={ids.name}
          type="text"
          maxLength={TITLE_MAX}
          value={plan.title}
          placeholder={p('např. Festival u řeky', 'e.g. Riverside festival')}
          onChange={(e) => void update({ title: e.target.value })}
          data-testid="pledge-title"
        />
      </label>
      <label className="pledge-field" htmlFor={ids.start}>
        {p('Datum a čas začátku', 'Start date and time')}
        <input
          id={ids.start}
          type="datetime-local"
          min={toFieldValue(now + EARLIEST_AHEAD_MS)}
          value={refused ? refused.text : plan.showAt !== null ? toFieldValue(plan.showAt) : ''}
          aria-invalid={refused !== null}
          aria-describedby={refused ? `${ids.start}-err` : undefined}
          onChange={(e) => {
            const text = e.target.value;
            const c = checkStart(text, Date.now());
            if (!c.ok) {
              setRefused({ text, why: c.why });
              return;
            }
            setRefused(null);
            void update({ showAt: c.showAt });
          }}
          data-testid="pledge-start"
        />
      </label>
      {refused && (
        <p className="pledge-error" id={`${ids.start}-err`} role="alert" data-testid="pledge-start-error">
          {refused.why === 'early'
            ? p(
                'Show musí začít nejdřív za 5 minut. Zvolte pozdější čas.',
                'The show must start at least 5 minutes from now. Pick a later time.',
              )
            : p('Tohle datum a čas nejde přečíst.', 'This date and time cannot be read.')}
        </p>
      )}
      {sets.length > 0 && (
        <label className="pledge-field" htmlFor={ids.set}>
          {p('Set list (volitelně)', 'Set list (optional)')}
          <select
            id={ids.set}
            value={plan.setId ?? ''}
            onChange={(e) => void update({ setId: e.target.value || null })}
            data-testid="pledge-set"
          >
            <option value="">{p('Bez set listu', 'No set list')}</option>
            {sets.map((s) => (
              <option key={s.id} value={s.id}>
                {s.name}
              </option>
            ))}
          </select>
        </label>
      )}
    </section>
  );

  const pledge = (
    <section className="card pledge-section" aria-labelledby={`${ids.set}-p`}>
      <h2 id={`${ids.set}-p`}>
        {p('Slib', 'Pledge')} · {ticked}/{PLEDGE_ITEMS.length}
      </h2>
      {PLEDGE_ITEMS.map((item) => {
        const on = plan.done[item.id] === true;
        return (
          <button
            key={item.id}
            type="button"
            role="checkbox"
            aria-checked={on}
            className="pledge-item"
            data-testid={`pledge-item-${item.id}`}
            onClick={() => {
              haptics.trigger(on ? 'selection' : 'light');
              const done = { ...plan.done };
              if (on) delete done[item.id];
              else done[item.id] = true;
              void update({ done });
            }}
          >
            <span className="box" aria-hidden>
              {on ? '✓' : '○'}
            </span>
            <span className="text">{p(item.cs, item.en)}</span>
          </button>
        );
      })}
      <Button
        variant={plan.pledgedAt !== null ? 'secondary' : 'primary'}
        disabled={plan.showAt === null}
        haptic="success"
        data-testid="pledge-button"
        onClick={() => void update({ pledgedAt: plan.pledgedAt !== null ? null : Date.now() })}
      >
        {plan.pledgedAt !== null ? p('Slib dán ✓', 'Pledge made ✓') : p('Slibuji', 'I pledge')}
      </Button>
      {plan.showAt === null && <p>{p('Nejdřív nastavte datum show.', 'Set the show date first.')}</p>}
    </section>
  );

  const banner = kind && (
    <div className="pledge-banner" data-testid="pledge-banner" data-kind={kind}>
      {kind === 'unsupported' && (
        <p>
          {p(
            'Připomínky chodí jako oznámení na telefonech. Tady se odpočet a slib zobrazují v aplikaci.',
            'Reminders arrive as notifications on phones. Here the countdown and the pledge are shown in the app.',
          )}
        </p>
      )}
      {kind === 'on' && (
        <p>
          {p(
            'Oznámení jsou zapnutá. Připomínky přijdou i se zavřenou aplikací – bez internetu, vše v telefonu.',
            'Notifications are on. Reminders arrive even with the app closed – no internet needed, all on the phone.',
          )}
        </p>
      )}
      {kind === 'ask' && (
        <>
          <p>
            {p(
              'Aby připomínky chodily i se zavřenou aplikací, povolte Lumaforge posílat oznámení.',
              'To get reminders with the app closed, allow Lumaforge to send notifications.',
            )}
          </p>
          {plan.showAt !== null && anySwitch && (
            <Button variant="primary" busy={busy} onClick={() => void allow()} data-testid="pledge-allow">
              {p('Povolit oznámení', 'Allow notifications')}
            </Button>
          )}
        </>
      )}
      {kind === 'blocked' && (
        <>
          <p>
            {p(
              'Oznámení jsou pro Lumaforge vypnutá, takže připomínky nepřijdou. Odpočet a slib uvidíte dál tady i na Domů. Zapnout je můžete v nastavení systému.',
              'Notifications are off for Lumaforge, so reminders will not arrive. You will still see the countdown and the pledge here and on Home. You can turn them on in the system settings.',
            )}
          </p>
          <Button
            variant="secondary"
            onClick={() => {
              void useSession
                .getState()
                .backend?.openAppSettings()
                .catch(() => undefined);
            }}
          >
            {p('Otevřít nastavení', 'Open settings')}
          </Button>
        </>
      )}
    </div>
  );

  const row = (label: string, hint: string, checked: boolean, onChange: (v: boolean) => void) => (
    <div className="pledge-row">
      <div>
        <div>{label}</div>
        <div className="hint">{hint}</div>
      </div>
      <Switch checked={checked} onChange={onChange} label={label} />
    </div>
  );

  const reminders = (
    <section className="card pledge-section" aria-labelledby={`${ids.lead}-r`}>
      <h2 id={`${ids.lead}-r`}>{p('Připomínky', 'Reminders')}</h2>
      {banner}
      {row(
        p('Nabijte rekvizity', 'Charge your props'),
        p('S bateriemi rekvizit, když je Stagehand zná', 'With the prop batteries, when the Stagehand knows them'),
        plan.reminders.charge,
        (v) => void update({ reminders: { charge: v } }),
      )}
      {plan.reminders.charge && (
        <Segmented<string>
          label={p('Kdy připomenout nabíjení', 'When to remind to charge')}
          value={String(plan.reminders.chargeLead)}
          options={[
            { value: '120', label: p('2 h předem', '2 h before') },
            { value: '240', label: p('4 h předem', '4 h before') },
            { value: 'evening', label: p('Večer předem', 'Evening before') },
          ]}
          onChange={(v) =>
            void update({ reminders: { chargeLead: (v === 'evening' ? 'evening' : Number(v)) as ChargeLead } })
          }
        />
      )}
      {row(
        p('Ráno v den show', 'Morning of the show'),
        p('V 9:00, s tím, co zbývá ze slibu', 'At 9:00, with what is left of the pledge'),
        plan.reminders.morning,
        (v) => void update({ reminders: { morning: v } }),
      )}
      {row(
        p('Hodinu předem', 'An hour before'),
        p('Sbalte rekvizity a nabíječky', 'Pack the props and chargers'),
        plan.reminders.pack,
        (v) => void update({ reminders: { pack: v } }),
      )}
      {next.length > 0 && (
        <div className="pledge-next" data-testid="pledge-next">
          <p>
            <strong>
              {notifyReady(notify)
                ? p('Naplánováno', 'Scheduled')
                : p('Připomínky (v aplikaci)', 'Reminders (in the app)')}
            </strong>
          </p>
          <ul>
            {next.map((r) => (
              <li key={r.id}>
                <span>{r.title}</span>
                <span>{shortDate(r.atMs)}</span>
              </li>
            ))}
          </ul>
        </div>
      )}
      {plan.showAt !== null && (
        <Button variant="ghost" onClick={() => void usePledge.getState().reset()} data-testid="pledge-clear">
          {p('Smazat plán', 'Clear the plan')}
        </Button>
      )}
    </section>
  );

  return (
    <div className="pledge-screen" data-testid="screen-pledge">
      <header>
        <h1 className="screen-title" tabIndex={-1}>
          {p('Den show', 'Show day')}
        </h1>
        <p>
          {p(
            'Naplánujte show, dejte si slib a nechte si připomenout nabití rekvizit.',
            'Plan the show, make a pledge, and get reminded to charge the props.',
          )}
        </p>
      </header>
      {hero}
      <div className="pledge-columns">
        <div className="pledge-col">
          {show}
          {pledge}
        </div>
        <div className="pledge-col">{reminders}</div>
      </div>
    </div>
  );
}
