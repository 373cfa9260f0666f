// One frame of a choreographed show: `actor` for 10 actors, `device` and `DeviceRig.ledsAt` for
// 20 devices (4 of them ropes), against the 16.7 ms period of a 60 Hz frame; and a backward rope seek
// against one forward rope frame.
// Run: npx vitest bench --run bench/choreo_frame.bench.ts
import { bench, describe } from 'vitest';
import { defaultChoreography, emptyActorTrack } from '../app/authoring/choreo/schema';
import { createDeviceInstance, createPerformer, createProject } from '../app/authoring/model/factories';
import type { Project } from '../app/authoring/model/schema';
import { getTemplate } from '../app/authoring/props/templates';
import { ChoreoEvaluator } from '../app/explore/choreo/evaluator';
import { DeviceRig } from '../app/explore/rig/deviceRig';

const TRICKS = [
  'poi.flower.antispin',
  'poi.weave',
  'poi.spin.split_same',
  'poi.isolation',
  'poi.extension',
  'poi.butterfly',
  'poi.cateye',
  'poi.wrap',
];

function benchProject(): Project {
  const c = defaultChoreography();
  const performers = [];
  const devices = [];
  for (let i = 0; i < 10; i++) {
    const id = `a${i}`;
    c.actors.push({ id, role: `Actor ${i}` });
    const tr = emptyActorTrack(id);
    tr.presence.push({
      id: `p${i}`,
      enter: { ms: 0 },
      exit: null,
      from: { wingId: i % 2 ? 'SL1' : 'SR1' },
      to: { wingId: 'US' },
    });
    for (let k = 0; k < 8; k++) {
      tr.blocking.push({
        kind: 'key',
        id: `k${i}.${k}`,
        t: { ms: 2000 + k * 4000 },
        pos: { x: (i - 5) * 0.9 + (k % 2) * 0.5, z: -1 - (k % 3) },
        ease: 'smooth',
      });
      tr.tricks.push({
        id: `t${i}.${k}`,
        start: { ms: k * 4000 },
        end: { ms: k * 4000 + 3600 },
        slot: 'both',
        trickId: TRICKS[(i + k) % TRICKS.length]!,
        params: {},
      });
    }
    c.actorTracks.push(tr);
    performers.push(createPerformer({ id, name: `P${i}`, position: { x: i - 5, y: 0, z: -2 } }));
  }
  for (let d = 0; d < 20; d++) {
    const actor = `a${Math.floor(d / 2) % 10}`;
    const rope = d >= 16;
    devices.push(
      createDeviceInstance({
        id: `d${d}`,
        name: `D${d}`,
        profileId: rope ? 'lf.hose.2m.helix' : 'lf.poi.apa102.20',
        performer: actor,
        hand: d % 2 ? 'L' : 'R',
      }),
    );
  }
  return createProject({
    id: 'bench',
    durationMs: 32000,
    tempo: { bpm: 120, offsetMs: 0, beatsPerBar: 4 },
    devices,
    stage: { performers, floor: 'dark' },
    choreo: c as unknown as Project['choreo'],
  });
}

const project = benchProject();
const ev = new ChoreoEvaluator(project);
const rigs = project.devices.map((d) => {
  const rope = d.profileId.includes('hose');
  const perf = project.stage.performers.find((p) => p.id === d.performer)!;
  return new DeviceRig(
    {
      id: d.id,
      profile: getTemplate(d.profileId)!,
      performerId: d.performer,
      stage: {
        motionPresetId: rope ? 'builtin:hose.swing' : 'builtin:poi.spin',
        bindTo: d.hand === 'L' ? 'hand_l' : 'hand_r',
      },
    },
    { id: perf.id, position: [perf.position.x, 0, perf.position.z], rotationDeg: 0 },
    { bpm: 120 },
    rope ? null : ev,
  );
});
const buffers = rigs.map((r) => new Float32Array(r.geom.ledCount * 3));

function frame(ms: number) {
  for (const id of ev.actorIds) ev.actor(id, ms);
  for (const d of project.devices) ev.device(d.id, ms);
  rigs.forEach((r, i) => r.ledsAt(ms / 1000, buffers[i]!, 0));
}

// Warm the caches (distance and prop-turn tables, the ropes' first seconds) outside the timings.
for (let ms = 0; ms < 10000; ms += 16.667) frame(ms);

let ms = 10000;
const timed = (n: number, f: () => void) => {
  const t0 = performance.now();
  for (let i = 0; i < n; i++) f();
  return (performance.now() - t0) / n;
};
const perFrame = timed(600, () => frame((ms += 1000 / 60)));
const rope = rigs[16]!;
let rt = 20;
const forward = timed(300, () => rope.ropeAt((rt += 1 / 60)));
// A backward seek: play three seconds on (untimed), then time the jump back.
let back = 0;
for (let i = 0; i < 20; i++) {
  for (let k = 1; k <= 180; k++) rope.ropeAt(rt + k / 60);
  const t0 = performance.now();
  rope.ropeAt(rt);
  back += performance.now() - t0;
}
const backward = back / 20;
console.log(
  `frame ${perFrame.toFixed(3)} ms = ${(perFrame / (1000 / 60)).toFixed(3)} of a 60 Hz frame; ` +
    `rope forward frame ${(forward * 1000).toFixed(1)} µs, backward seek ${(backward * 1000).toFixed(1)} µs (${(backward / forward).toFixed(1)}×)`,
);

describe('choreographed frame (10 actors, 20 devices, 4 ropes)', () => {
  bench('actor ×10 + device ×20 + ledsAt ×20', () => frame((ms += 1000 / 60)));
  bench('rope forward frame', () => rope.ropeAt((rt += 1 / 60)));
});
