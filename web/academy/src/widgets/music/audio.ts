// Playing the demo song: one audio context made on the first play, a mono buffer source per play,
// the position kept across stops and seeks, and back to the start when the song ends.
import { useEffect, useRef, useState } from 'react';
import type { DemoSong } from './song';

/** What the player needs of the platform's audio context. */
export interface SongAudioContext {
  readonly currentTime: number;
  readonly destination: AudioNode;
  resume(): Promise<void>;
  close(): Promise<void>;
  createBuffer(channels: number, length: number, sampleRate: number): AudioBuffer;
  createBufferSource(): AudioBufferSourceNode;
}

/** A play from within this many ms of the end starts from the beginning. */
export const END_SLACK_MS = 100;

const platformContext = (): SongAudioContext | null => {
  const Ctx = globalThis.AudioContext;
  return Ctx ? (new Ctx() as unknown as SongAudioContext) : null;
};

export class SongPlayer {
  private ctx: SongAudioContext | null = null;
  private source: AudioBufferSourceNode | null = null;
  private buffer: AudioBuffer | null = null;
  private startCtx = 0;
  private startPos = 0;
  private pos = 0;
  playing = false;
  onChange: (() => void) | null = null;

  constructor(
    private readonly song: () => DemoSong | null,
    private readonly makeContext: () => SongAudioContext | null = platformContext,
  ) {}

  private get durationMs(): number {
    const s = this.song();
    return s ? (s.pcm.length / s.sampleRate) * 1000 : 0;
  }

  nowMs = (): number => {
    if (this.playing && this.ctx) return (this.ctx.currentTime - this.startCtx) * 1000 + this.startPos;
    return this.pos;
  };

  play = (atMs?: number): void => {
    const song = this.song();
    if (!song) return;
    try {
      this.ctx ??= this.makeContext();
    } catch (e) {
      console.warn('[academy] no audio', e);
    }
    const ctx = this.ctx;
    if (!ctx) return;
    void ctx.resume().catch(() => {});
    this.halt();
    if (!this.buffer) {
      this.buffer = ctx.createBuffer(1, song.pcm.length, song.sampleRate);
      this.buffer.getChannelData(0).set(song.pcm);
    }
    let from = atMs ?? this.pos;
    if (atMs === undefined && from >= this.durationMs - END_SLACK_MS) from = 0;
    from = Math.max(0, Math.min(from, this.durationMs));
    const src = ctx.createBufferSource();
    src.buffer = this.buffer;
    src.connect(ctx.destination);
    src.onended = () => {
      if (this.source !== src) return;
      this.source = null;
      this.pos = 0;
      this.setPlaying(false);
    };
    src.start(0, from / 1000);
    this.source = src;
    this.startCtx = ctx.currentTime;
    this.startPos = from;
    this.setPlaying(true);
  };

  stop = (): void => {
    if (!this.playing) return;
    this.pos = this.nowMs();
    this.halt();
    this.setPlaying(false);
  };

  seek = (ms: number): void => {
    if (this.playing) this.play(ms);
    else {
      this.pos = ms;
      this.onChange?.();
    }
  };

  dispose(): void {
    this.stop();
    const ctx = this.ctx;
    this.ctx = null;
    void ctx?.close().catch(() => {});
  }

  private halt(): void {
    const src = this.source;
    this.source = null;
    if (!src) return;
    src.onended = null;
    try {
      src.stop();
    } catch {
      /* already stopped */
    }
    src.disconnect();
  }

  private setPlaying(p: boolean): void {
    this.playing = p;
    this.onChange?.();
  }
}

export interface AudioPlayer {
  playing: boolean;
  play: (atMs?: number) => void;
  stop: () => void;
  nowMs: () => number;
  seek: (ms: number) => void;
}

/** The demo song's player for a widget's life; stopped when the widget goes. */
export function useAudioPlayer(song: DemoSong | null, makeContext?: () => SongAudioContext | null): AudioPlayer {
  const live = useRef(song);
  live.current = song;
  const ref = useRef<SongPlayer | null>(null);
  if (!ref.current) ref.current = new SongPlayer(() => live.current, makeContext);
  const player = ref.current;
  const [playing, setPlaying] = useState(false);
  useEffect(() => {
    player.onChange = () => setPlaying(player.playing);
    return () => {
      player.onChange = null;
      player.dispose();
    };
  }, [player]);
  return { playing, play: player.play, stop: player.stop, nowMs: player.nowMs, seek: player.seek };
}
