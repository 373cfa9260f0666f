// The POV picture lab: a text drawn as a picture and played by a spinning visual poi, in angle or
// time mode.
import '../effects/widgets.css';
import { useMemo, useState } from 'react';
import { fmtNumber, useL, useLang } from '../../lang';
import { ControlGrid, RangeControl, SegmentedChoice } from '../controls';
import { useDemoPlayer } from '../DemoPlayer';
import { builtinProfile } from '../demoProject';
import { pictureAsset, textPicture } from '../pictures';
import { PropStage } from '../PropStage';
import { WidgetCard } from '../WidgetCard';
import {
  drawnText,
  MAX_TEXT,
  pictureSpanDeg,
  POV_PALETTES,
  POV_TEXT_DEFAULTS,
  POV_TEXT_PICTURE,
  POV_TEXT_PROFILE,
  povTextProject,
  type PovPalette,
  type PovTextInput,
  type PovTextMode,
} from './povText';

export function PovTextLab() {
  const l = useL();
  const lang = useLang();
  const [inp, setInp] = useState<PovTextInput>(POV_TEXT_DEFAULTS);
  const set =
    <K extends keyof PovTextInput>(k: K) =>
    (v: PovTextInput[K]) =>
      setInp((s) => ({ ...s, [k]: v }));
  const profile = builtinProfile(POV_TEXT_PROFILE);
  const n = profile.pixels.count;
  const pic = useMemo(() => {
    const assets = new Map<string, Uint8Array>();
    const picture = pictureAsset(
      textPicture(drawnText(inp.text), n, POV_PALETTES[inp.palette]),
      POV_TEXT_PICTURE,
      'Text',
      assets,
    );
    return { picture, assets };
  }, [inp.text, inp.palette, n]);
  const project = useMemo(() => povTextProject(inp, pic.picture), [inp, pic]);
  const state = useDemoPlayer(project, pic.assets);
  const motionParams = useMemo(() => ({ f: inp.revPerSec, plane: 'wall', direction: 1 }), [inp.revPerSec]);
  const span = pictureSpanDeg(pic.picture.width, inp);
  const angle = inp.mode === 'angle';

  return (
    <WidgetCard
      title={l('Laboratoř obrázků POV', 'POV picture lab')}
      hint={l(
        'Napište text, zvolte paletu a režim a sledujte, jak ho roztočené visual poi nakreslí do vzduchu.',
        'Type a text, choose a palette and a mode, and watch the spinning visual poi draw it into the air.',
      )}
    >
      <ControlGrid>
        <label className="ctl-choice">
          <span className="ctl-label">{l('Text', 'Text')}</span>
          <input
            type="text"
            className="fx-text"
            value={inp.text}
            maxLength={MAX_TEXT}
            onChange={(e) => set('text')(e.target.value.slice(0, MAX_TEXT))}
          />
        </label>
        <SegmentedChoice
          label={l('Paleta', 'Palette')}
          value={inp.palette}
          options={(Object.keys(POV_PALETTES) as PovPalette[]).map((p) => ({ value: p, label: p }))}
          onChange={set('palette')}
        />
        <SegmentedChoice
          label={l('Režim', 'Mode')}
          value={inp.mode}
          options={[
            { value: 'angle' as PovTextMode, label: l('Úhel', 'Angle') },
            { value: 'time' as PovTextMode, label: l('Čas', 'Time') },
          ]}
          onChange={set('mode')}
        />
        <RangeControl
          label={l('Točení', 'Spin')}
          value={inp.revPerSec}
          min={0.5}
          max={4}
          step={0.1}
          unit={l('ot./s', 'rev/s')}
          onChange={set('revPerSec')}
        />
        {angle ? (
          <RangeControl
            label={l('Sloupců na otáčku', 'Columns per revolution')}
            value={inp.columnsPerRev}
            min={60}
            max={720}
            onChange={set('columnsPerRev')}
          />
        ) : (
          <RangeControl
            label={l('Rychlost sloupců', 'Column rate')}
            value={inp.columnRate}
            min={60}
            max={1500}
            unit={l('sloupců/s', 'col/s')}
            onChange={set('columnRate')}
          />
        )}
      </ControlGrid>
      <PropStage
        profile={profile}
        getColors={state.player.getColors}
        motionPresetId="builtin:vpoi.image_spin"
        motionParams={motionParams}
        lighting="stage"
        autoRotate={false}
        overlay={`${fmtNumber(lang, inp.revPerSec, 1)} ${l('ot./s', 'rev/s')}`}
      />
      {state.error && <p className="fx-note fx-warn">{state.error}</p>}
      <p className="fx-note">
        {l(
          `Obrázek má ${pic.picture.width} × ${pic.picture.height} px a zabírá ${fmtNumber(lang, span)}° otáčky. `,
          `The picture is ${pic.picture.width} × ${pic.picture.height} px and spans ${fmtNumber(lang, span)}° of a turn. `,
        )}
        {angle
          ? l(
              'V úhlovém režimu zůstává stejně široký, ať se točí pomalu nebo rychle.',
              'In angle mode it keeps its width whether the spin is slow or fast.',
            )
          : l(
              'V časovém režimu se při rychlejším točení roztáhne a při pomalejším smrskne.',
              'In time mode it stretches when the spin gets faster and shrinks when it slows down.',
            )}
      </p>
    </WidgetCard>
  );
}
