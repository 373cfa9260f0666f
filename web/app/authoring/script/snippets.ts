// The example scripts offered in the script editor. Each compiles without an error.

export interface ScriptSnippet {
  id: string;
  name: { en: string; cs: string };
  description: string;
  source: string;
  tags: string[];
}

export const SNIPPETS: readonly ScriptSnippet[] = [
  {
    id: 'fire',
    name: { en: 'Fire', cs: 'Oheň' },
    description: 'Value noise through the heat palette, rising from pixel 0.',
    tags: ['noise', 'palette', 'classic'],
    source: `// Flames rise from pixel 0: noise that cools with height.
param speed = slider(1, 0.2, 3, "Speed")
param height = slider(0.7, 0, 1, "Height")
param grain = slider(0.35, 0, 1, "Grain")

export function render(index, count, time) {
  var n = noise(index * grain, time * speed * 4)
  var cool = pos / max(height, 0.05)
  palette(HEAT, clamp(n * 1.3 - cool * 0.8, 0, 0.99))
}
`,
  },
  {
    id: 'plasma',
    name: { en: 'Plasma', cs: 'Plazma' },
    description: 'Three drifting waves through the clip palette.',
    tags: ['waves', 'palette', 'ambient'],
    source: `// Three waves at different rates, mixed and looked up in clip palette 0.
param speed = slider(0.3, 0, 2, "Speed")
param scale = slider(1, 0.1, 4, "Scale")

export function render(index, count, time) {
  var t = time * speed
  var x = pos * scale
  var v = sin(x + t) + sin(x * 2.3 - t * 1.7) + sin(x * 0.7 + t * 0.4)
  palette(0, frac(v / 6 + 0.5))
}
`,
  },
  {
    id: 'sparkle-rain',
    name: { en: 'Sparkle rain', cs: 'Jiskřivý déšť' },
    description: '6-pixel cells falling towards pixel 0 with a cubic tail and white glints.',
    tags: ['random', 'motion'],
    source: `// Drops fall towards pixel 0; each 6-pixel cell holds a drop or not.
param speed = slider(12, 1, 60, "Speed (px/s)")
param density = slider(0.35, 0, 1, "Density")
param tint = color(0x66ccff, "Colour")

export function render(index, count, time) {
  var y = (index + time * speed) / 6
  var inCell = frac(y)
  if (rand(floor(y) + seed) < density) {
    if (inCell < 0.12) {
      rgb(1, 1, 1)
    } else {
      var tail = 1 - inCell
      paint(tint, tail * tail * tail)
    }
  }
}
`,
  },
  {
    id: 'heartbeat',
    name: { en: 'Heartbeat', cs: 'Tep srdce' },
    description: 'A double thump per beat spreading from the centre.',
    tags: ['beat', 'music'],
    source: `// Two thumps on every beat, spreading out from the middle of the strip.
param tint = color(0xff1030, "Colour")
param spread = slider(0.6, 0.1, 1, "Spread")

export function render(index, count, time) {
  var b = beat()
  var thump = max(1 - b * 8, 0) + max(1 - abs(b - 0.25) * 8, 0) * 0.6
  var d = abs(pos - 0.5) * 2
  paint(tint, clamp(thump - d / spread * (1 - thump), 0, 1))
}
`,
  },
  {
    id: 'color-wipe-beat',
    name: { en: 'Colour wipe by beat', cs: 'Barevné stírání do rytmu' },
    description: 'Every beat wipes the next hue along the strip.',
    tags: ['beat', 'music', 'rainbow'],
    source: `// On every beat the next hue wipes along the strip.
param step = slider(0.15, 0, 1, "Hue step")
param soft = slider(0.05, 0, 0.5, "Edge softness")

export function render(index, count, time) {
  var n = floor(beats)
  var edge = smooth((beat() - pos) / max(soft, 0.01) + 0.5)
  hsv(frac(n * step + step * edge), 1, 1)
}
`,
  },
  {
    id: 'twinkle',
    name: { en: 'Twinkle', cs: 'Třpyt' },
    description: 'Random pixels fading in and out with their own phases.',
    tags: ['random', 'ambient'],
    source: `// Some pixels twinkle, each at its own phase and a hue near the chosen one.
param density = slider(0.3, 0, 1, "Density")
param rate = slider(0.5, 0.05, 3, "Rate")
param hue = slider(0.6, 0, 1, "Hue")
param variety = slider(0.2, 0, 1, "Variety")

export function render(index, count, time) {
  if (rand(index + seed) < density) {
    var v = wave(time * rate + rand(index * 3 + 1))
    hsv(hue + (rand(index * 7 + 2) - 0.5) * variety, 0.8, v * v)
  }
}
`,
  },
  {
    id: 'radar',
    name: { en: 'Radar sweep', cs: 'Radar' },
    description: 'A beam with a cubic trail following the spin angle, or sweeping along the strip without one.',
    tags: ['angle', 'fan', 'poi'],
    source: `// A beam turns at a fixed rate; on a spinning prop it is placed by the angle.
param turns = slider(0.5, 0.05, 4, "Turns per second")
param tint = color(0x20ff60, "Colour")

export function render(index, count, time) {
  var where = angle < 0 ? pos : angle
  var t = 1 - frac(time * turns - where)
  paint(tint, t * t * t)
}
`,
  },
  {
    id: 'kaleidoscope',
    name: { en: 'Kaleidoscope for fans', cs: 'Kaleidoskop pro vějíře' },
    description: 'Mirrored segments around the rotation; two turns per second assumed without an angle.',
    tags: ['angle', 'fan'],
    source: `// Mirrored segments around the turn; without an angle the prop is taken to spin twice a second.
param segments = slider(6, 2, 12, 1, "Segments")
param rotation = slider(0.2, 0, 2, "Rotation")

export function render(index, count, time) {
  var a = angle < 0 ? frac(time * 2) : angle
  var s = frac((a + time * rotation) * segments)
  var m = s < 0.5 ? s * 2 : 2 - s * 2
  hsv(m * 0.5 + pos * 0.3 + time * 0.05, 1, smooth(m + 0.2))
}
`,
  },
  {
    id: 'text-scroller',
    name: { en: 'Text scroller', cs: 'Běžící text' },
    description: 'A five-letter word from a 5×5 font, one column a frame, locked to the angle when known.',
    tags: ['poi', 'angle', 'text'],
    source: `// HELLO in a 5x5 font: frame() picks the column shown now, render() lights its rows.
param tint = color(0xffaa00, "Colour")
param rainbow = toggle(0, "Rainbow")

var bits = 0
var column = 0

// A letter: five columns of five rows, column x in bits 5x .. 5x + 4.
function glyph(letter) {
  return letter < 1 ? 0x1f2109f : letter < 2 ? 0x11ad6bf : letter < 4 ? 0x108421f : 0xe8c62e
}

// 32 to the power x (x = 0..4) as a raw number.
function power32(x) {
  return x < 1 ? 0x1 : x < 2 ? 0x20 : x < 3 ? 0x400 : x < 4 ? 0x8000 : 0x100000
}

export function frame(time) {
  column = angle < 0 ? floor(time * 150) % 30 : floor(angle * 30)
  var letter = floor(column / 6)
  var x = column % 6
  if (x > 4.5) {
    bits = 0
  } else {
    var g = glyph(letter) % (power32(x) * 32)
    bits = floor(g / power32(x))
  }
}

export function render(index, count, time) {
  var row = floor(pos * 5)
  var unit = row < 1 ? 1 : row < 2 ? 2 : row < 3 ? 4 : row < 4 ? 8 : 16
  if (floor(bits / unit) % 2 > 0.5) {
    if (rainbow) {
      hsv(column / 30, 1, 1)
    } else {
      paint(tint, 1)
    }
  }
}
`,
  },
  {
    id: 'energy-pulse',
    name: { en: 'Audio-energy pulse', cs: 'Puls podle energie zvuku' },
    description: 'Lights up to the level of an Energy slider meant to be automated by a curve.',
    tags: ['music', 'automation'],
    source: `// Automate Energy with a curve from the song's loudness.
param energy = slider(0.5, 0, 1, "Energy")
param tint = color(0xff00aa, "Colour")
param centre = toggle(1, "Grow from centre")

export function render(index, count, time) {
  var d = centre ? abs(pos - 0.5) * 2 : pos
  paint(tint, clamp((energy - d) * 8, 0, 1))
}
`,
  },
];
