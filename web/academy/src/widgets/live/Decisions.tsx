// Two decision helpers: which network a show needs, and the troubleshooting trees walked question by
// question to a finding with its steps.
import { useState } from 'react';
import { PageLink } from '../../components';
import { useL, useLang } from '../../lang';
import { WidgetCard } from '../WidgetCard';
import { chooseNetwork, isLeaf, treeOf, walkTree, type NetworkAnswers } from './rules';
import type { Text } from './statuses';
import './live.css';

// ---- NetworkChooser -------------------------------------------------------------------------------

function Question<T extends string | boolean>(props: {
  label: string;
  value: T | undefined;
  options: [T, string][];
  onChange: (v: T) => void;
}) {
  return (
    <div className="lv-question" role="group" aria-label={props.label}>
      <span>{props.label}</span>
      <div className="lv-row">
        {props.options.map(([v, text]) => (
          <button
            key={String(v)}
            type="button"
            className="demo-btn lv-btn"
            aria-pressed={props.value === v}
            onClick={() => props.onChange(v)}
          >
            {text}
          </button>
        ))}
      </div>
    </div>
  );
}

export function NetworkChooser() {
  const l = useL();
  const [a, setA] = useState<NetworkAnswers>({});
  const set = (patch: NetworkAnswers) => setA((x) => ({ ...x, ...patch }));
  const advice = chooseNetwork(a);
  const yesNo: [boolean, string][] = [
    [true, l('Ano', 'Yes')],
    [false, l('Ne', 'No')],
  ];
  return (
    <WidgetCard title={l('Jakou síť na show?', 'Which network for the show?')}>
      <Question
        label={l('1. Kolik rekvizit?', '1. How many props?')}
        value={a.props}
        options={[
          ['few', l('do 8', 'up to 8')],
          ['many', l('víc než 8', 'more than 8')],
        ]}
        onChange={(props) => set({ props })}
      />
      <Question
        label={l('2. Kolik jiných WiFi a telefonů je kolem?', '2. How many other WiFis and phones are around?')}
        value={a.networks}
        options={[
          ['few', l('málo', 'few')],
          ['many', l('hodně', 'many')],
        ]}
        onChange={(networks) => set({ networks })}
      />
      <Question
        label={l(
          '3. Připojujete osvětlovací pult (timecode, DMX, OSC)?',
          '3. Do you connect a lighting desk (timecode, DMX, OSC)?',
        )}
        value={a.desk}
        options={yesNo}
        onChange={(desk) => set({ desk })}
      />
      <Question
        label={l('4. Převádíte staré rekvizity s FW 2.15?', '4. Are you migrating old FW 2.15 props?')}
        value={a.migrating}
        options={yesNo}
        onChange={(migrating) => set({ migrating })}
      />
      <div className="lv-result" role="status">
        {advice.kind === 'unanswered' && (
          <p className="lv-note">{l('Odpovězte na všechny otázky.', 'Answer all questions.')}</p>
        )}
        {advice.kind === 'migration' && (
          <>
            <h5>{l('Hotspot telefonu (jen pro převod)', 'Phone hotspot (for the migration only)')}</h5>
            <p className="lv-note">
              {l(
                'Staré rekvizity se převádějí po dávkách přes hotspot telefonu; na show pak použijte vlastní router.',
                'Old props are migrated in batches over a phone hotspot; for the show itself use a router of your own.',
              )}
            </p>
          </>
        )}
        {advice.kind === 'hotspot' && (
          <>
            <h5>{l('Stačí hotspot telefonu', 'A phone hotspot is enough')}</h5>
            <p className="lv-note">
              {l(
                'Pro pár rekvizit v klidném prostředí stačí hotspot show telefonu na 2,4 GHz.',
                'For a few props in a quiet place the show phone’s hotspot on 2.4 GHz is enough.',
              )}
            </p>
          </>
        )}
        {advice.kind === 'router' && (
          <>
            <h5>
              {advice.desk
                ? l('Vyhrazený router + notebook na Ethernetu', 'Dedicated router + laptop on Ethernet')
                : l('Vyhrazený (cestovní) router', 'A dedicated (travel) router')}
            </h5>
            <ul>
              <li>{l('jen 2,4 GHz', '2.4 GHz only')}</li>
              <li>{l('pevný kanál 1, 6 nebo 11, šířka 20 MHz', 'fixed channel 1, 6 or 11, 20 MHz wide')}</li>
              <li>{l('žádný mesh, žádná izolace klientů', 'no mesh, no client isolation')}</li>
              <li>DTIM 1</li>
              {advice.desk && (
                <li>
                  {l(
                    'Notebook s timecodem připojte k routeru kabelem.',
                    'Wire the timecode laptop to the router with a cable.',
                  )}
                </li>
              )}
              {advice.manyNetworks && (
                <li>
                  {l('Router postavte vysoko a doprostřed prostoru.', 'Place the router high and central in the room.')}
                </li>
              )}
              <li>{l('Vypněte automatické aktualizace routeru.', 'Switch off the router’s automatic updates.')}</li>
            </ul>
          </>
        )}
      </div>
    </WidgetCard>
  );
}

// ---- TroubleshootTree -----------------------------------------------------------------------------

export function TroubleshootTree(props: { tree?: string }) {
  const l = useL();
  const lang = useLang();
  const t = (x: Text) => x[lang];
  const tree = treeOf(props.tree);
  const [answers, setAnswers] = useState<number[]>([]);
  const { node, path } = walkTree(tree, answers);
  return (
    <WidgetCard title={t(tree.title)}>
      {path.length > 0 && (
        <ol
          className="lv-row"
          aria-label={l('Dosavadní odpovědi', 'Answers so far')}
          style={{ listStyle: 'none', padding: 0, margin: 0 }}
        >
          {path.map((s, i) => {
            const q = tree.nodes[s.node];
            const label = q && q.kind === 'question' ? t(q.answers[s.answer]!.label) : '';
            return (
              <li key={i}>
                <button
                  type="button"
                  className="demo-chip demo-chip-small lv-chip"
                  title={q && q.kind === 'question' ? t(q.question) : undefined}
                  onClick={() => setAnswers(answers.slice(0, i))}
                >
                  {label}
                </button>
              </li>
            );
          })}
        </ol>
      )}
      {isLeaf(node) ? (
        <div className={`lv-result lv-tone-${node.tone}`} role="status">
          <h5>{t(node.title)}</h5>
          <ol>
            {node.steps.map((s, i) => (
              <li key={i}>{t(s)}</li>
            ))}
          </ol>
          <div className="lv-row" style={{ marginTop: 8 }}>
            <PageLink to={node.page}>{l('Víc v průvodci →', 'More in the guide →')}</PageLink>
            <button type="button" className="demo-btn lv-btn" onClick={() => setAnswers([])}>
              {l('↺ Začít znovu', '↺ Start over')}
            </button>
          </div>
        </div>
      ) : (
        <div className="lv-question" role="group" aria-label={t(node.question)}>
          <span>{t(node.question)}</span>
          <div className="lv-row">
            {node.answers.map((a, i) => (
              <button key={i} type="button" className="demo-btn lv-btn" onClick={() => setAnswers([...answers, i])}>
                {t(a.label)}
              </button>
            ))}
          </div>
        </div>
      )}
    </WidgetCard>
  );
}
