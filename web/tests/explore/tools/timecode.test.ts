import { describe, expect, it } from 'vitest';
import {
  barsToMs,
  formatTime,
  formatTimecode,
  frameToMs,
  frameToTimecode,
  msToBars,
  msToFrame,
  parseTime,
  parseTimecode,
  timecodeToFrame,
  toSmpte,
  type TcRate,
} from '../../../app/explore/tools/timecode';

const frameOf = (text: string, rate: TcRate) => {
  const tc = parseTimecode(text, rate);
  return tc && timecodeToFrame(tc, rate);
};

describe('29.97 drop frame', () => {
  it.each([
    ['00:10:00;00', 17982],
    ['00:01:00;00', null], // the labels ;00 and ;01 of minute 1 do not exist
    ['00:01:00;01', null],
    ['00:01:00;02', 1800],
    ['00:00:59;29', 1799],
    ['00:20:00;00', 2 * 17982],
    ['00:11:00;02', 17982 + 1800],
    ['01:00:00;00', 6 * 17982],
    ['23:59:59;29', 24 * 6 * 17982 - 1],
  ])('%s is frame %s', (text, frame) => {
    expect(frameOf(text, '29.97df')).toBe(frame);
  });

  it('toSmpte never shows the dropped labels', () => {
    expect(toSmpte(60000, 29.97)).toBe('00:00:59;28');
    expect(toSmpte(60067, 29.97)).toBe('00:01:00;02');
  });

  it('frame → timecode → frame holds for every frame of 24 h, through the text and through ms', () => {
    const day = 24 * 6 * 17982;
    let bad: string | null = null;
    for (let f = 0; f < day && bad === null; f++) {
      const text = formatTimecode(frameToTimecode(f, '29.97df'), '29.97df');
      const back = frameOf(text, '29.97df');
      if (back !== f) bad = `frame ${f} → ${text} → ${back}`;
      else if (msToFrame(frameToMs(f, '29.97df'), '29.97df') !== f) bad = `frame ${f} through ms`;
    }
    expect(bad).toBeNull();
    expect(formatTimecode(frameToTimecode(day, '29.97df'), '29.97df')).toBe('00:00:00;00');
  }, 120_000); // 2.6 million frames: a generous bound for a busy machine
});

describe('timecode converter', () => {
  it.each([
    // rate, timecode, frame, ms of the frame
    ['25', '00:01:30:12', 2262, 90480],
    ['24', '00:01:30:12', 2172, 90500],
    ['30', '00:01:30:12', 2712, 90400],
    ['29.97df', '00:01:30;12', 2710, (2710 * 1001) / 30],
  ] as const)('at %s, %s is frame %i at %d ms', (rate, text, frame, ms) => {
    expect(frameOf(text, rate)).toBe(frame);
    expect(frameToMs(frame, rate)).toBeCloseTo(ms, 9);
    expect(msToFrame(ms, rate)).toBe(frame);
    expect(formatTimecode(frameToTimecode(frame, rate), rate)).toBe(text);
  });

  it.each([
    ['1:30:12', '25', 2262], // three fields: minutes first
    ['0.1.30.12', '25', 2262],
    ['00:01:30;12', '25', 2262],
    ['00:00:00:24', '25', 24],
    ['00:00:00:25', '25', null],
    ['00:00:00:24', '24', null],
    ['24:00:00:00', '25', null],
    ['00:60:00:00', '25', null],
    ['00:00:60:00', '25', null],
    ['00:001:00:00', '25', null],
    ['1:30', '25', null],
    ['00:00:00:00:00', '25', null],
    ['aa:00:00:00', '25', null],
  ] as const)('%s at %s is frame %s', (text, rate, frame) => {
    expect(frameOf(text, rate)).toBe(frame);
  });

  it.each([
    ['1:30.480', 90480],
    ['1:30,48', 90480],
    ['0:05', 5000],
    ['90.48', 90480],
    ['90.48 s', 90480],
    ['1500ms', 1500],
    ['1:75', null],
    ['-3', null],
    ['1:30.4801', null],
    ['soon', null],
  ])('the time %j is %s ms', (text, ms) => {
    expect(parseTime(text)).toBe(ms);
  });

  it('writes the time as m:ss.mmm', () => {
    expect(formatTime(90480)).toBe('1:30.480');
    expect(formatTime(3_600_000 + 5)).toBe('60:00.005');
  });

  it.each([
    // bar, beat, bpm, offset, ms
    [9, 1, 120, 0, 16000],
    [1, 1, 120, 250, 250],
    [2, 3, 128, 0, (6 * 60000) / 128],
    [17, 4, 120.1, 37, 37 + (67 * 60000) / 120.1],
  ])('bar %i beat %i at %d BPM after %i ms is at %d ms and back', (bar, beat, bpm, offset, ms) => {
    expect(barsToMs(bar, beat, bpm, offset)).toBeCloseTo(ms, 9);
    expect(msToBars(barsToMs(bar, beat, bpm, offset), bpm, offset)).toEqual({ bar, beat });
  });
});
