// The elements of the prop controller board v2 A02 on a 600 × 300 drawing, what each one does,
// and the wires between them.
export type BoardKind = 'pad' | 'connector' | 'chip' | 'button';
export type Text2 = { cs: string; en: string };

export interface BoardElement {
  id: string;
  label: string;
  kind: BoardKind;
  /** Centre and size on the drawing. */
  x: number;
  y: number;
  w: number;
  h: number;
  title: Text2;
  text: Text2;
  warn?: Text2;
  /** The elements that light up with this one (itself first). */
  path: readonly string[];
}

export const BOARD: readonly BoardElement[] = [
  {
    id: 'CON4',
    label: 'CON4 DATA',
    kind: 'pad',
    x: 540,
    y: 60,
    w: 84,
    h: 26,
    title: { cs: 'CON4 – data pásku', en: 'CON4 – strip data' },
    text: {
      cs: 'Data pásku (GPIO10): DI u čipů s hodinami, DIN u WS2812.',
      en: 'Strip data (GPIO10): DI on clocked chips, DIN on WS2812.',
    },
    path: ['CON4', 'MCU'],
  },
  {
    id: 'CON5',
    label: 'CON5 CLK',
    kind: 'pad',
    x: 540,
    y: 100,
    w: 84,
    h: 26,
    title: { cs: 'CON5 – hodiny pásku', en: 'CON5 – strip clock' },
    text: {
      cs: 'Hodiny pásku (GPIO11), jen u čipů s hodinami.',
      en: 'Strip clock (GPIO11), clocked chips only.',
    },
    path: ['CON5', 'MCU'],
  },
  {
    id: 'CON6',
    label: 'CON6 LED GND',
    kind: 'pad',
    x: 540,
    y: 140,
    w: 84,
    h: 26,
    title: { cs: 'CON6 – spínaná zem LED', en: 'CON6 – switched LED ground' },
    text: {
      cs: 'Spínaná zem pásku: spínač Q2 na straně země, ovládaný z GPIO9.',
      en: 'The switched strip ground: low-side switch Q2, driven by GPIO9.',
    },
    warn: {
      cs: 'Nikdy ji nespojujte s mínusem baterie jinde.',
      en: 'Never tie it to battery minus elsewhere.',
    },
    path: ['CON6', 'Q2', 'MCU'],
  },
  {
    id: 'CON7',
    label: 'CON7 VCC',
    kind: 'pad',
    x: 540,
    y: 180,
    w: 84,
    h: 26,
    title: { cs: 'CON7 – plus pásku', en: 'CON7 – strip plus' },
    text: {
      cs: 'Plus pásku: přímo větev baterie nebo USB za spínačem zátěže Q1 (z USB přes D2), bez stabilizace, zhruba 3,2–3,75 V.',
      en: 'Strip plus: the raw battery or USB rail after load switch Q1 (through D2 on USB), not regulated, roughly 3.2–3.75 V.',
    },
    path: ['CON7', 'PFET', 'CON2'],
  },
  {
    id: 'CON2',
    label: 'CON2 BAT+',
    kind: 'pad',
    x: 90,
    y: 255,
    w: 84,
    h: 26,
    title: { cs: 'CON2 – plus baterie', en: 'CON2 – battery plus' },
    text: {
      cs: 'Jeden chráněný článek Li-ion nebo LiPo.',
      en: 'One protected Li-ion or LiPo cell.',
    },
    warn: { cs: 'Deska nemá ochranu proti přepólování.', en: 'No reverse-polarity protection.' },
    path: ['CON2', 'CON3', 'PFET', 'CHG'],
  },
  {
    id: 'CON3',
    label: 'CON3 BAT−',
    kind: 'pad',
    x: 185,
    y: 255,
    w: 84,
    h: 26,
    title: { cs: 'CON3 – mínus baterie', en: 'CON3 – battery minus' },
    text: {
      cs: 'Mínus baterie je zem desky; pásek ji dostává jen přes Q2.',
      en: 'Battery minus is board ground; the strip gets it only through Q2.',
    },
    path: ['CON3', 'Q2'],
  },
  {
    id: 'USB',
    label: 'USB-C',
    kind: 'connector',
    x: 45,
    y: 140,
    w: 50,
    h: 64,
    title: { cs: 'USB-C', en: 'USB-C' },
    text: {
      cs: 'Nabíjení a nahrávání firmwaru přes vlastní USB čipu ESP32-S3; je potřeba datový kabel.',
      en: 'Charging and flashing over the ESP32-S3’s own USB; a data cable is needed.',
    },
    path: ['USB', 'CHG', 'MCU'],
  },
  {
    id: 'CHG',
    label: 'MCP73831',
    kind: 'chip',
    x: 140,
    y: 70,
    w: 76,
    h: 34,
    title: { cs: 'Nabíječka MCP73831', en: 'MCP73831 charger' },
    text: {
      cs: 'Nabíjecí proud I ≈ 1000 V / R22; osazený 1 kΩ dává asi 1 A, víc než jmenovitých 500 mA čipu.',
      en: 'Charge current I ≈ 1000 V / R22; the fitted 1 kΩ gives about 1 A, above the chip’s 500 mA rating.',
    },
    warn: {
      cs: 'Nabíjení hlídejte; při 1 A jen články s kapacitou aspoň 1000 mAh.',
      en: 'Supervise charging; cells of at least 1000 mAh at 1 A.',
    },
    path: ['CHG', 'USB', 'CON2'],
  },
  {
    id: 'PFET',
    label: 'P-FET',
    kind: 'chip',
    x: 250,
    y: 185,
    w: 60,
    h: 30,
    title: { cs: 'Spínač napájení Q1', en: 'Power switch Q1' },
    text: {
      cs: 'Q1 (SI3421DV) přepíná VCC mezi baterií a USB; ochrana proti přepólování chybí.',
      en: 'Q1 (SI3421DV) switches VCC between battery and USB; no reverse-polarity protection.',
    },
    path: ['PFET', 'CON2', 'CON7', 'LDO'],
  },
  {
    id: 'LDO',
    label: 'LDO 3.3 V',
    kind: 'chip',
    x: 265,
    y: 70,
    w: 70,
    h: 30,
    title: { cs: 'Stabilizátor 3,3 V', en: '3.3 V regulator' },
    text: {
      cs: 'AP2112K (600 mA) jen pro ESP32 a senzory.',
      en: 'AP2112K (600 mA) for the ESP32 and sensors only.',
    },
    path: ['LDO', 'PFET', 'MCU'],
  },
  {
    id: 'MCU',
    label: 'ESP32-S3R8',
    kind: 'chip',
    x: 385,
    y: 130,
    w: 90,
    h: 80,
    title: { cs: 'Procesor ESP32-S3R8', en: 'ESP32-S3R8 processor' },
    text: {
      cs: 'Dvě jádra, Wi-Fi a BLE; PSRAM v pouzdře se nepoužívá, protože GPIO26/33/34 nesou signály desky. Napětí baterie GPIO17, přítomnost USB GPIO5, stav nabíjení GPIO34.',
      en: 'Dual-core with Wi-Fi and BLE; the in-package PSRAM is not used, since GPIO26/33/34 carry board signals. Battery sense GPIO17, USB sense GPIO5, charge status GPIO34.',
    },
    path: ['MCU'],
  },
  {
    id: 'Q2',
    label: 'Q2',
    kind: 'chip',
    x: 470,
    y: 225,
    w: 44,
    h: 30,
    title: { cs: 'Spínač země LED Q2', en: 'LED ground switch Q2' },
    text: {
      cs: 'N-MOSFET, který na pokyn GPIO9 připojí zem pásku.',
      en: 'The N-MOSFET that grounds the strip on GPIO9’s command.',
    },
    path: ['Q2', 'CON6', 'CON3', 'MCU'],
  },
  {
    id: 'IMU',
    label: 'MPU-6050',
    kind: 'chip',
    x: 370,
    y: 245,
    w: 76,
    h: 30,
    title: { cs: 'Pohybový senzor MPU-6050', en: 'MPU-6050 motion sensor' },
    text: {
      cs: 'Akcelerometr a gyroskop pro POV zamčené na úhel; I2C SDA GPIO46, SCL GPIO45, INT GPIO3 (piny čtené při startu).',
      en: 'Accelerometer and gyroscope for angle-locked POV; I2C SDA GPIO46, SCL GPIO45, INT GPIO3 (strapping pins).',
    },
    path: ['IMU', 'MCU'],
  },
  {
    id: 'SW1',
    label: 'SW1',
    kind: 'button',
    x: 285,
    y: 250,
    w: 40,
    h: 30,
    title: { cs: 'Tlačítko SW1', en: 'Button SW1' },
    text: {
      cs: 'Stiskem se deska zapne (firmware pak drží napájení přes GPIO26); krátký stisk identifikace, dvojitý stisk otevře párování BLE na 5 minut, dlouhý stisk vypne. Čte se na GPIO33.',
      en: 'Power on by press (the firmware then holds the latch on GPIO26); short press identify, double press opens BLE pairing for 5 minutes, long press powers off. Read on GPIO33.',
    },
    path: ['SW1', 'MCU'],
  },
];

export const PADS = ['CON2', 'CON3', 'CON4', 'CON5', 'CON6', 'CON7'] as const;
export const DEFAULT_SELECTION = 'CON6';

export interface BoardWire {
  a: string;
  b: string;
  colour: string;
}

const GREY = '#8a93a8';
const RED = '#ff4f5e';
const GREEN = '#3ad07a';
const CYAN = '#20e0ff';
const YELLOW = '#ffd02a';
const VIOLET = '#a678ff';

export const BOARD_WIRES: readonly BoardWire[] = [
  { a: 'USB', b: 'CHG', colour: GREY },
  { a: 'USB', b: 'MCU', colour: GREY },
  { a: 'CHG', b: 'CON2', colour: RED },
  { a: 'CON2', b: 'PFET', colour: RED },
  { a: 'PFET', b: 'CON7', colour: RED },
  { a: 'PFET', b: 'LDO', colour: RED },
  { a: 'LDO', b: 'MCU', colour: GREEN },
  { a: 'MCU', b: 'CON4', colour: CYAN },
  { a: 'MCU', b: 'CON5', colour: YELLOW },
  { a: 'MCU', b: 'Q2', colour: VIOLET },
  { a: 'IMU', b: 'MCU', colour: VIOLET },
  { a: 'SW1', b: 'MCU', colour: VIOLET },
  { a: 'Q2', b: 'CON6', colour: GREY },
  { a: 'CON3', b: 'Q2', colour: GREY },
];

export function boardElement(id: string): BoardElement | undefined {
  return BOARD.find((e) => e.id === id);
}

/** A wire is emphasised when both its ends are on the selected element's path. */
export function wireEmphasised(w: BoardWire, selected: string): boolean {
  const path = boardElement(selected)?.path ?? [];
  return path.includes(w.a) && path.includes(w.b);
}
