import { describe, expect, it } from 'vitest';
import { fnv1a32 } from '../../app/authoring/hash';
import { compactDeviceProfile, profilePitch } from '../../app/authoring/props/compact';
import { electricalBlock, innerOuter } from '../../app/authoring/props/electrical';
import { generate, generatorKinds, propGenerators } from '../../app/authoring/props/generators';
import { ledChipTable, physicalLedCount, validateProfile, type PropProfile } from '../../app/authoring/props/profile';
import { getTemplate, listTemplates, profileResolver } from '../../app/authoring/props/templates';

const clone = <T>(v: T): T => structuredClone(v) as T;
const poi20 = () => clone(getTemplate('lf.poi.apa102.20')!);

describe('profile validation', () => {
  it.each<[string, (p: PropProfile) => void, string]>([
    [
      'a map range outside the pixels',
      (p) => (p.pixels.map[0]!.range = [-1, 18]),
      'pixel map range [-1,18] outside 0..19',
    ],
    [
      'an unknown strip',
      (p) => (p.pixels.map[0]!.targets[0]!.strip = 'tail'),
      'pixel map references unknown strip tail',
    ],
    ['a strip overflow', (p) => (p.pixels.map[0]!.targets[0]!.start = 5), 'pixel map [0,19] overflows strip head'],
    ['a duplicate segment', (p) => p.segments!.push(clone(p.segments![1]!)), 'duplicate segment id head.inner'],
    ['a segment outside', (p) => (p.segments![0]!.range = [0, 25]), 'segment head range [0,25] outside 0..19'],
  ])('refuses %s', (_what, edit, text) => {
    const p = poi20();
    edit(p);
    expect(() => validateProfile(p)).toThrow(new RangeError(`Invalid device profile lf.poi.apa102.20: ${text}`));
  });

  it('joins several problems with "; " and reports schema problems by path', () => {
    const p = poi20();
    p.pixels.map[0]!.range = [0, 20];
    expect(() => validateProfile(p)).toThrow(
      'Invalid device profile lf.poi.apa102.20: pixel map range [0,20] outside 0..19; pixel map [0,20] overflows strip head',
    );
    expect(() => validateProfile({ ...poi20(), type: 'kite' })).toThrow(
      /^Invalid device profile lf\.poi\.apa102\.20: type: /,
    );
  });

  it('drops unknown keys', () => {
    expect(validateProfile({ ...poi20(), colourOfTheDay: 'red' })).not.toHaveProperty('colourOfTheDay');
  });
});

describe('built-in templates', () => {
  it('are 13 valid, frozen profiles sorted by id', () => {
    const all = listTemplates();
    expect(all.map((t) => t.id)).toEqual([
      'lf.chair.frame',
      'lf.cube.12x20',
      'lf.dragon.2x3x15',
      'lf.fan.7rib',
      'lf.generic.strip.60',
      'lf.hoop.100',
      'lf.hose.2m.helix',
      'lf.poi.apa102.128',
      'lf.poi.apa102.20',
      'lf.staff.2x36',
      'lf.triangle.3x30',
      'lf.visualpoi.apa102.72',
      'lf.visualpoi.hd107s.160',
    ]);
    for (const t of all) {
      expect(validateProfile(clone(t))).toEqual(t);
      expect(Object.isFrozen(t.strips[0]!.layout)).toBe(true);
    }
    expect(getTemplate('lf.nothing')).toBeUndefined();
  });

  const outputs = (t: PropProfile) =>
    t.controller!.outputs.map((o) =>
      [o.id, o.bus, o.dataPin, o.clockPin, o.clockHz].filter((x) => x !== undefined).join(' '),
    );
  it.each([
    [
      'lf.chair.frame',
      'Lit chair frame (SK6812)',
      'chair single',
      150,
      7,
      'SK6812 esp32 none',
      ['rmt0 rmt 16'],
      null,
      'static chair.carry chair.tilt',
      10000,
      4000,
    ],
    [
      'lf.cube.12x20',
      'Cube 12×20',
      'cube single',
      240,
      12,
      'APA102 esp32s3 accel_gyro',
      ['spi0 spi2 10 11 16000000'],
      null,
      'cube.spin_diagonal cube.spin_vertical cube.roll',
      2500,
      1500,
    ],
    [
      'lf.dragon.2x3x15',
      'Dragon staff 2×3×15',
      'dragon_staff single',
      90,
      6,
      'APA102 esp32s3 accel_gyro',
      ['spi0 spi2 10 11 16000000'],
      '0.05..0.3 time',
      'dragon.roll dragon.spin',
      2500,
      1500,
    ],
    [
      'lf.fan.7rib',
      'Fan 7 ribs + arc',
      'fan pair_lr',
      124,
      8,
      'APA102 esp32s3 accel_gyro',
      ['spi0 spi2 10 11 16000000'],
      '0.08..0.4 time',
      'fan.spin fan.wrist_turn fan.figure8',
      2500,
      1500,
    ],
    [
      'lf.generic.strip.60',
      'Generic strip 60 px',
      'custom single',
      60,
      1,
      'WS2812B esp32s3 none',
      ['rmt0 rmt 16'],
      null,
      'static',
      undefined,
      2000,
    ],
    [
      'lf.hoop.100',
      'Hoop Ø0.9 m, 100 px',
      'hoop single',
      100,
      1,
      'APA102 esp32s3 accel_gyro',
      ['spi0 spi2 10 11 16000000'],
      null,
      'hoop.spin hoop.waist hoop.isolation',
      2500,
      1500,
    ],
    [
      'lf.hose.2m.helix',
      'LED hose 2 m (helix, WS2812B)',
      'hose single',
      240,
      1,
      'WS2812B esp32s3 accel',
      ['rmt0 rmt 16'],
      null,
      'hose.swing hose.jumprope hose.whip',
      5000,
      3000,
    ],
    [
      'lf.poi.apa102.128',
      'Poi 128 (APA102-2020, older)',
      'poi pair_lr',
      128,
      1,
      'APA102-2020 esp32 accel_gyro',
      ['spi0 spi2 23 18 16000000'],
      '0.455..0.695 time angle beat',
      'poi.spin poi.extension poi.antispin_flower_4 poi.inspin_flower_2 poi.wheel_spin',
      2500,
      1500,
    ],
    [
      'lf.poi.apa102.20',
      'Poi 20 (APA102, board v2 A02)',
      'poi pair_lr',
      20,
      1,
      'APA102 esp32s3 accel_gyro',
      ['spi0 spi2 10 11 16000000'],
      '0.455..0.595 time angle beat',
      'poi.spin poi.extension poi.antispin_flower_4 poi.inspin_flower_2 poi.wheel_spin',
      2500,
      1500,
    ],
    [
      'lf.staff.2x36',
      'Staff 2×36',
      'staff single',
      72,
      2,
      'APA102 esp32s3 accel_gyro',
      ['spi0 spi2 10 11 16000000'],
      '0.45..0.75 time angle beat',
      'staff.spin staff.isolation staff.contact_roll',
      2500,
      1500,
    ],
    [
      'lf.triangle.3x30',
      'Triangle 3×30',
      'triangle single',
      90,
      3,
      'APA102 esp32s3 accel_gyro',
      ['spi0 spi2 10 11 16000000'],
      null,
      'triangle.spin triangle.roll',
      2500,
      1500,
    ],
    [
      'lf.visualpoi.apa102.72',
      'Visual poi 72 (double-sided)',
      'visual_poi pair_lr',
      72,
      2,
      'APA102 esp32s3 accel_gyro',
      ['spi0 spi2 10 11 20000000', 'spi1 spi3 12 13 20000000'],
      '0.1..0.6 time angle beat',
      'vpoi.image_spin vpoi.extension',
      2500,
      1500,
    ],
    [
      'lf.visualpoi.hd107s.160',
      'Visual poi 160 HD (double-sided)',
      'visual_poi pair_lr',
      160,
      2,
      'HD107S esp32s3 accel_gyro',
      ['spi0 spi2 10 11 30000000', 'spi1 spi3 12 13 30000000'],
      '0.1..0.65 time angle beat',
      'vpoi.image_spin vpoi.extension',
      2500,
      1500,
    ],
  ] as const)('%s has the listed values', (id, name, kind, pixels, strips, chip, outs, pov, presets, mAh, limit) => {
    const t = getTemplate(id)!;
    expect(t.name).toBe(name);
    expect(`${t.type} ${t.pairing}`).toBe(kind);
    expect(t.pixels.count).toBe(pixels);
    expect(t.strips).toHaveLength(strips);
    expect(`${t.ledChip.model} ${t.controller!.mcu} ${t.controller!.imu}`).toBe(chip);
    expect(outputs(t)).toEqual(outs);
    const g = t.geometry.pov!;
    expect(g.supported ? `${g.rInner_m}..${g.rOuter_m} ${g.modes!.join(' ')}` : null).toBe(pov);
    expect(t.motionPresets!.map((m) => m.id).join(' ')).toBe(presets);
    expect(t.power!.battery!.capacity_mAh).toBe(mAh);
    expect(t.power!.currentLimit_mA).toBe(limit);
    expect(t.calibration).toMatchObject({ gamma: 2.5, colorCorrection: '#FFB0F0', dither: false });
    expect(t.calibration!.hdMode).toBe(t.ledChip.protocol === 'clocked' ? 'five_bit_gamma' : 'off');
    expect(t.power).toMatchObject({ mcuCurrent_mA: 120, defaultMasterBrightness: 0.8 });
  });

  it('name their segments as the generators do', () => {
    const ids = (id: string) => getTemplate(id)!.segments!.map((s) => s.id);
    expect(ids('lf.poi.apa102.20')).toEqual(['head', 'head.inner', 'head.outer']);
    expect(ids('lf.cube.12x20').slice(0, 2)).toEqual(['edge.1', 'edge.2']);
    expect(ids('lf.dragon.2x3x15')).toContain('hub.a.spoke.1');
    expect(ids('lf.fan.7rib')).toEqual(expect.arrayContaining(['rib.1', 'rib.7', 'arc', 'arc.a', 'arc.b']));
    expect(ids('lf.hoop.100')).toEqual([
      'ring',
      'half.a',
      'half.b',
      'quarter.0',
      'quarter.1',
      'quarter.2',
      'quarter.3',
    ]);
    expect(ids('lf.chair.frame')).toContain('seat.front');
    expect(getTemplate('lf.cube.12x20')!.segments!.map((s) => s.tags![0])).toEqual([
      ...Array(4).fill('bottom'),
      ...Array(4).fill('vertical'),
      ...Array(4).fill('top'),
    ]);
  });

  it('resolve to the project copy before the built-in one', () => {
    const own = { ...poi20(), name: 'Our poi' };
    const resolve = profileResolver([own]);
    expect(resolve('lf.poi.apa102.20')).toBe(own);
    expect(resolve('lf.hoop.100')).toBe(getTemplate('lf.hoop.100'));
    expect(resolve('lf.none')).toBeUndefined();
  });
});

describe('generators', () => {
  it('are the thirteen kinds, each with the electrical parameters and its English label as name', () => {
    expect(generatorKinds).toEqual([
      'poi',
      'visual_poi',
      'staff',
      'dragon_staff',
      'fan',
      'hoop',
      'cube',
      'triangle',
      'polygon',
      'hose',
      'chair',
      'strip',
      'matrix',
    ]);
    for (const kind of generatorKinds) {
      const gen = propGenerators[kind]!;
      const names = gen.params.filter((p) => p.group === 'electrical').map((p) => p.name);
      expect(names).toEqual([
        'chip',
        'colorOrder',
        'mcu',
        'dataPin',
        'clockPin',
        'enablePin',
        'clockHz',
        'supplyV',
        'batteryMah',
        'currentLimitMa',
      ]);
      const p = gen.generate();
      expect(p.name).toBe(gen.label.en);
      expect(p.type).toBe(gen.type);
      expect(gen.label.cs).not.toBe('');
    }
  });

  it.each<[string, Record<string, unknown>, string | null]>([
    ['poi', { tetherLen: 'long' }, 'poi.tetherLen must be a number'],
    ['poi', { tetherLen: Number.NaN }, 'poi.tetherLen must be a number'],
    ['poi', { ledCount: 2.5 }, 'poi.ledCount must be an integer'],
    ['poi', { ledCount: 0 }, 'poi.ledCount must be >= 1'],
    ['poi', { ledCount: 513 }, 'poi.ledCount must be <= 512'],
    ['poi', { ledCount: 1, tetherLen: 0.1 }, null],
    ['poi', { ledCount: 512, tetherLen: 1.5 }, null],
    ['poi', { tetherLen: 0.0999 }, 'poi.tetherLen must be >= 0.1'],
    ['visual_poi', { doubleSided: 'yes' }, 'visual_poi.doubleSided must be a boolean'],
    ['poi', { stripWiring: 'star' }, 'poi.stripWiring must be one of parallel|serial'],
    ['poi', { mcu: 'esp32c3' }, null],
    ['poi', { mcu: 'esp8266' }, 'poi.mcu must be one of esp32s3|esp32'],
    ['poi', { dataPin: 60, clockPin: -1, enablePin: -1 }, null],
    ['poi', { dataPin: 61 }, 'poi.dataPin must be <= 60'],
    ['poi', { clockPin: -2 }, 'poi.clockPin must be >= -1'],
    ['hose', { supplyV: 24, clockHz: 100_000 }, null],
    ['hose', { supplyV: 2.9 }, 'hose.supplyV must be >= 3'],
  ])('%s %o', (kind, values, error) => {
    if (error === null) expect(() => generate(kind, values as never)).not.toThrow();
    else expect(() => generate(kind, values as never)).toThrow(new RangeError(error));
  });

  it('reads legacy values as given and chip aliases as their model', () => {
    expect(generate('poi', { mcu: 'esp32p4' }).controller!.mcu).toBe('esp32p4');
    expect(generate('strip', { chip: 'WS2812' }).ledChip.model).toBe('WS2812B');
    expect(() => generate('strip', { chip: 'LPD8806' })).toThrow(/^strip\.chip must be one of APA102\|APA102-2020\|/);
    expect(() => generate('kite')).toThrow('Unknown prop generator kite');
    const values = { ...propGenerators.poi!.defaults, chip: 'XY9000' } as never;
    expect(() => electricalBlock(values, 1, 'none')).toThrow(new RangeError('Unknown LED chip XY9000'));
  });

  it('names equal values with the same "user." id', () => {
    const a = generate('poi', { ledCount: 30, headLen: 0.2 });
    const b = generate('poi', { headLen: 0.2, ledCount: 30 });
    expect(a.id).toBe(b.id);
    expect(a.id).not.toBe(generate('poi', { ledCount: 31, headLen: 0.2 }).id);
    expect(generate('poi').id).toBe(generate('poi', { ledCount: 20 }).id);
    const d = propGenerators.poi!.defaults;
    const pairs = Object.keys(d)
      .sort()
      .map((k) => [k, d[k]]);
    expect(generate('poi').id).toBe(`user.poi.${fnv1a32(JSON.stringify(pairs)).toString(36)}`);
    expect(generate('poi', {}, { id: 'preview.poi', name: 'Poi' }).id).toBe('preview.poi');
  });

  it('accepts a 64 × 64 matrix and refuses 64 × 65', () => {
    expect(generate('matrix', { rows: 64, cols: 64 }).pixels.count).toBe(4096);
    expect(() => generate('matrix', { rows: 64, cols: 65 })).toThrow(
      new RangeError('matrix: rows × cols must be <= 4096'),
    );
  });

  it('wires strips around a poi in parallel as one strip with rotational branches', () => {
    const p = generate('poi', { stripsAroundAxis: 3 });
    expect(p.strips).toHaveLength(1);
    expect(p.strips[0]!.branches).toHaveLength(2);
    expect(p.strips[0]!.branchSymmetry).toBe('rotational');
    expect(p.pixels.count).toBe(20);
    expect(physicalLedCount(p)).toBe(60);
    expect((compactDeviceProfile(p).strips as { copies: number }[])[0]!.copies).toBe(3);
  });

  it('wires serial strips one after another, every second one reversed', () => {
    const p = generate('poi', { stripsAroundAxis: 3, stripWiring: 'serial', ledCount: 10 });
    expect(p.strips.map((s) => [s.id, s.offset])).toEqual([
      ['strip.1', 0],
      ['strip.2', 10],
      ['strip.3', 20],
    ]);
    expect(p.pixels.map.map((e) => [e.range, e.targets[0]!.reverse ?? false])).toEqual([
      [[0, 9], false],
      [[10, 19], true],
      [[20, 29], false],
    ]);
    expect(p.segments!.map((s) => s.id)).toContain('strip.2.outer');
    const serialFan = generate('fan', { zigzag: true });
    expect(serialFan.pixels.map.filter((e) => e.targets[0]!.reverse).map((e) => e.targets[0]!.strip)).toEqual([
      'rib.2',
      'rib.4',
      'rib.6',
    ]);
  });

  it.each<[[number, number], number, boolean, [string, number, number, boolean][]]>([
    [
      [0, 9],
      0.5,
      false,
      [
        ['x.inner', 0, 4, false],
        ['x.outer', 5, 9, false],
      ],
    ],
    [
      [0, 9],
      0.01,
      false,
      [
        ['x.inner', 0, 0, false],
        ['x.outer', 1, 9, false],
      ],
    ],
    [
      [0, 9],
      0.99,
      false,
      [
        ['x.inner', 0, 8, false],
        ['x.outer', 9, 9, false],
      ],
    ],
    [
      [4, 5],
      0.5,
      false,
      [
        ['x.inner', 4, 4, false],
        ['x.outer', 5, 5, false],
      ],
    ],
    [[4, 4], 0.5, false, []],
    [
      [0, 9],
      0.3,
      true,
      [
        ['x.outer', 0, 2, true],
        ['x.inner', 3, 9, true],
      ],
    ],
  ])('splits %j at %d (outwards-in %s)', (range, split, outwardsIn, want) => {
    expect(
      innerOuter('x', range, split, outwardsIn).map((s) => [s.id, s.range[0], s.range[1], s.reverse ?? false]),
    ).toEqual(want);
  });

  it.each([
    [3.7, 1, 3.7, 3.2, 4.2],
    [5, 1, 3.7, 3.2, 4.2],
    [7.4, 2, 7.4, 6.4, 8.4],
    [12, 3, 11.1, 9.6, 12.6],
  ])('a %d V supply has %d cells', (supplyV, cells, vNom, vMin, vMax) => {
    expect(generate('poi', { supplyV }).power!.battery).toMatchObject({
      chemistry: 'li-ion',
      cellsSeries: cells,
      vNom,
      vMin,
      vMax,
      maxContinuous_A: 5,
    });
  });

  it('powers a prop without a battery externally', () => {
    const power = generate('poi', { batteryMah: 0 }).power!;
    expect(power).toEqual({
      battery: { chemistry: 'external' },
      mcuCurrent_mA: 120,
      currentLimit_mA: 1500,
      defaultMasterBrightness: 0.8,
    });
  });

  it('limits the POV column rate by the chip and clock', () => {
    expect(generate('poi').geometry.pov!.maxColumnRate).toBe(22408);
    expect(Math.floor(16_000_000 / (32 * 21 + 10 + 32))).toBe(22408);
    const clockless = generate('poi', { chip: 'WS2812B' });
    expect(clockless.geometry.pov!.maxColumnRate).toBe(Math.floor(1 / (20 * 3 * 8 * 1.25e-6 + 280e-6)));
    const fast = generate('poi', { clockHz: 40_000_000 });
    expect(fast.controller!.outputs[0]!.clockHz).toBe(20_000_000);
    expect(fast.geometry.pov!.maxColumnRate).toBe(Math.floor(20_000_000 / 714));
  });

  it('takes the chip figures from the table', () => {
    const p = generate('strip', { chip: 'SK6812-RGBW', colorOrder: 'auto' });
    expect(p.ledChip).toMatchObject({ model: 'SK6812-RGBW', colorOrder: 'GRBW', channels: 4, protocol: 'clockless' });
    expect(generate('strip', { chip: 'HD108', clockPin: 11 }).calibration!.hdMode).toBe('native16');
    expect(generate('poi', { colorOrder: 'RGB' }).ledChip.colorOrder).toBe('RGB');
    expect(ledChipTable['WS2812C-2020']).toMatchObject({
      pwmHz: 2000,
      maxCurrentPerChannel_mA: 5,
      idleCurrentPerLed_mA: 0.5,
    });
  });
});

describe('compact device profile', () => {
  it('writes its keys in order and leaves absent values out', () => {
    const c = compactDeviceProfile(getTemplate('lf.poi.apa102.20')!);
    expect(Object.keys(c)).toEqual([
      'schemaVersion',
      'id',
      'type',
      'ledChip',
      'controller',
      'strips',
      'pixels',
      'calibration',
      'power',
      'geometry',
      'imu',
    ]);
    expect(c.ledChip).toEqual({
      model: 'APA102',
      colorOrder: 'BGR',
      maxCurrentPerChannel_mA: 20,
      idleCurrentPerLed_mA: 0.8,
    });
    expect(c.controller).toEqual({ outputs: [{ id: 'spi0', dataPin: 10, clockPin: 11, clockHz: 16_000_000 }] });
    expect(c.strips).toEqual([{ id: 'head', output: 'spi0', count: 20, offset: 0, copies: 1 }]);
    expect(c.pixels).toEqual({ count: 20, map: [{ range: [0, 19], targets: [{ strip: 'head', start: 0 }] }] });
    expect(c.calibration).toEqual({ gamma: 2.5, colorCorrection: '#FFB0F0', hdMode: 'five_bit_gamma', dither: false });
    expect(c.power).toEqual({
      currentLimit_mA: 1500,
      defaultMasterBrightness: 0.8,
      battery: { vMin: 3.2, vMax: 4.2 },
      sagCurve: [
        [4.2, 1],
        [3.6, 0.9],
        [3.4, 0.6],
        [3.3, 0.3],
      ],
    });
    expect(c.geometry).toEqual({ pov: { maxColumnRate: 22408 } });
    expect(c.imu).toEqual({ present: true, spinAxis: 'auto', radialAxis: '+x' });

    const strip = compactDeviceProfile(getTemplate('lf.generic.strip.60')!);
    expect(strip).not.toHaveProperty('geometry');
    expect(strip.power).not.toHaveProperty('battery');
    expect(strip.imu).toEqual({ present: false });
    expect(strip.controller).toEqual({ outputs: [{ id: 'rmt0', dataPin: 16 }] });
  });

  it('writes the model a prop knows, capitals, sorted sag points and reverse only when set', () => {
    expect((compactDeviceProfile(getTemplate('lf.poi.apa102.128')!).ledChip as { model: string }).model).toBe('APA102');
    const p = poi20();
    p.ledChip.model = 'WS2812C-2020';
    p.calibration!.colorCorrection = '#ffb0f0';
    p.calibration!.gamma = [0, 0.5, 1];
    p.power!.sagCurve = [
      [3.3, 0.3],
      [4.2, 1],
      [3.6, 0.9],
    ];
    p.pixels.map[0]!.targets[0]!.reverse = false;
    delete p.strips[0]!.offset;
    const c = compactDeviceProfile(p) as Record<string, any>;
    expect(c.ledChip.model).toBe('WS2812B');
    expect(c.calibration).toEqual({ colorCorrection: '#FFB0F0', hdMode: 'five_bit_gamma', dither: false });
    expect(c.power.sagCurve).toEqual([
      [4.2, 1],
      [3.6, 0.9],
      [3.3, 0.3],
    ]);
    expect(c.pixels.map[0].targets[0]).toEqual({ strip: 'head', start: 0 });
    expect(c.strips[0].offset).toBe(0);
  });

  it('renames every strip s0… when one id is longer than 15 bytes', () => {
    const p = generate('poi', { stripsAroundAxis: 2, stripWiring: 'serial' });
    p.strips[1]!.id = 'strip.twentytwo'; // 15 bytes: kept
    p.pixels.map[1]!.targets[0]!.strip = 'strip.twentytwo';
    expect((compactDeviceProfile(p).strips as { id: string }[]).map((s) => s.id)).toEqual([
      'strip.1',
      'strip.twentytwo',
    ]);
    p.strips[1]!.id = 'strip.twentytwo!';
    p.pixels.map[1]!.targets[0]!.strip = 'strip.twentytwo!';
    const c = compactDeviceProfile(p) as Record<string, any>;
    expect(c.strips.map((s: { id: string }) => s.id)).toEqual(['s0', 's1']);
    expect(c.pixels.map.map((e: any) => e.targets[0].strip)).toEqual(['s0', 's1']);
  });

  it('merges more than 16 strips where they follow each other', () => {
    const p = generate('matrix', { rows: 20, cols: 8 });
    const c = compactDeviceProfile(p) as Record<string, any>;
    expect(c.strips).toEqual([{ id: 'row.1', output: 'rmt0', count: 160, offset: 0, copies: 1 }]);
    expect(c.pixels.map[1]).toEqual({ range: [8, 15], targets: [{ strip: 'row.1', start: 8, reverse: true }] });
    expect(compactDeviceProfile(generate('matrix', { rows: 16, cols: 8 })).strips).toHaveLength(16);
    // Strips on two outputs or with other copies stay apart.
    const q = clone(p);
    q.strips[10]!.output = 'rmt1';
    expect(compactDeviceProfile(q).strips).toHaveLength(3);
  });

  it('keeps every template under 16384 bytes', () => {
    for (const t of listTemplates()) expect(JSON.stringify(compactDeviceProfile(t)).length, t.id).toBeLessThan(16384);
  });
});

describe('profile pitch', () => {
  it.each<[string, () => PropProfile, number]>([
    ['its own figure', () => ({ ...poi20(), pitch_m: 0.01 }), 0.01],
    ['a line', poi20, 0.14 / 20],
    ['a ring', () => clone(getTemplate('lf.hoop.100')!), (0.45 * 2 * Math.PI) / 100],
    ['a helix', () => clone(getTemplate('lf.hose.2m.helix')!), 2 / 240],
    [
      'a layout pitch',
      () => {
        const p = poi20();
        p.strips[0]!.layout = { kind: 'matrix', pitch_m: 0.02 };
        return p;
      },
      0.02,
    ],
    [
      'nothing',
      () => {
        const p = poi20();
        delete p.strips[0]!.layout;
        return p;
      },
      0.0069,
    ],
  ])('from %s', (_what, make, want) => expect(profilePitch(make())).toBeCloseTo(want, 9));
});
