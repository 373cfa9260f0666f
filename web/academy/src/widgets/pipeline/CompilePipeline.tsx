// From project to props with real sizes: a small four-prop show compiled in the page, step by step
// from the project file through the per-prop blobs to the bundle, with the inside of each blob.
import { useEffect, useState } from 'react';
import { useL, useLang } from '../../lang';
import { WidgetCard } from '../WidgetCard';
import { blobLine, pipelineProject, runPipeline, sizeText, type PipelineRun } from './pipelineRules';
import './pipeline.css';

const BLOB_STEP = 2;

export function CompilePipeline() {
  const l = useL();
  const lang = useLang();
  const [run, setRun] = useState<PipelineRun | { error: Error } | null>(null);
  const [step, setStep] = useState(0);
  const [device, setDevice] = useState('staff');
  useEffect(() => {
    try {
      setRun(runPipeline(pipelineProject()));
    } catch (e) {
      setRun({ error: e instanceof Error ? e : new Error(String(e)) });
    }
  }, []);
  const title = l('Od projektu k rekvizitám – skutečné velikosti', 'From project to props – real sizes');
  if (run && 'error' in run) throw run.error;
  if (!run)
    return (
      <WidgetCard title={title} wide>
        <span className="spinner" role="status" aria-label={l('Kompiluji…', 'Compiling…')} />
      </WidgetCard>
    );

  const steps = [
    {
      name: l('Projekt', 'Project'),
      value: sizeText(lang, run.projectBytes),
      note: l('.lfproj · časová osa, klipy, rekvizity', '.lfproj · timeline, clips, props'),
      explain: l(
        'Soubor projektu drží časovou osu, klipy a rekvizity tak, jak je upravujete.',
        'The project file holds the timeline, the clips and the props as you edit them.',
      ),
    },
    {
      name: l('Kompilace', 'Compile'),
      value: `${Math.round(run.compileMs)} ms`,
      note: l('zvlášť pro každou rekvizitu', 'separately for every prop'),
      explain: l(
        'Kompilátor udělá z projektu pro každou rekvizitu vlastní blob podle jejího počtu pixelů a tvaru.',
        'The compiler turns the project into a blob of its own for every prop, made for its pixels and shape.',
      ),
    },
    {
      name: 'LFSB',
      value: `${run.blobs.length}×`,
      note: l('jeden blob na rekvizitu', 'one blob per prop'),
      explain: l(
        'Každý blob je kompaktní binární show z vrstev, klipů, parametrů a křivek, kterou engine rekvizity čte přímo.',
        'Each blob is a compact binary show of layers, clips, parameters and curves that the prop’s engine reads in place.',
      ),
    },
    {
      name: '.lfshow',
      value: sizeText(lang, run.bundleBytes),
      note: l('balíček pro Stagehand', 'the Stagehand bundle'),
      explain: l(
        'Balíček spojí všechny bloby s hudbou a přiřazením slotů do jednoho souboru pro Stagehand.',
        'The bundle packs every blob with the music and the slot mapping into one file for Stagehand.',
      ),
    },
    {
      name: l('Rekvizity', 'Props'),
      value: '▶',
      note: l('každá si show vykreslí sama', 'each renders its show by itself'),
      explain: l(
        'Na scéně každá rekvizita kreslí svůj blob v čase show, který vysílá řídicí aplikace.',
        'On stage every prop renders its own blob at the show time the controller broadcasts.',
      ),
    },
  ];
  const blob = run.blobs.find((b) => b.deviceId === device) ?? run.blobs[0]!;
  return (
    <WidgetCard title={title} wide>
      <ol className="cp-steps">
        {steps.map((s, i) => (
          <li key={i}>
            <button type="button" className="cp-step" aria-pressed={i === step} onClick={() => setStep(i)}>
              <span className="cp-name">{s.name}</span>
              <span className="cp-value">{s.value}</span>
              <span className="cp-note">{s.note}</span>
            </button>
          </li>
        ))}
      </ol>
      <p className="cp-explain">{steps[step]!.explain}</p>
      {step >= BLOB_STEP && (
        <>
          <div className="cp-chips" role="group" aria-label={l('Rekvizity', 'Props')}>
            {run.blobs.map((b) => (
              <button
                key={b.deviceId}
                type="button"
                className="demo-chip"
                aria-pressed={b.deviceId === blob.deviceId}
                onClick={() => setDevice(b.deviceId)}
              >
                {b.name} · {sizeText(lang, b.size)}
              </button>
            ))}
          </div>
          <div className="table-wrap">
            <table className="cp-sections">
              <thead>
                <tr>
                  <th>{l('Sekce', 'Section')}</th>
                  <th>{l('Velikost', 'Size')}</th>
                </tr>
              </thead>
              <tbody>
                {blob.sections.map((s) => (
                  <tr key={`${s.type}-${s.offset}`}>
                    <td>
                      <code>{s.name}</code>
                    </td>
                    <td>{sizeText(lang, s.length)}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
          <p className="cp-line">{blobLine(lang, blob)}</p>
        </>
      )}
    </WidgetCard>
  );
}
