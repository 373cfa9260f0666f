// The quick auto-show screen in the DOM with a scripted analysis worker: the demo song analysed
// and created, the variation label, saving to the library, and a newer song stopping the running
// analysis without any report.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AnalyzerPort } from '../../../app/authoring/analysis';
import { analyzeSong } from '../../../app/authoring/analysis';
import { songJobs } from '../../../app/authoring/screens/songJob';
import { useToasts } from '../../../app/errors/toasts';
import { nav } from '../../../app/nav/navStore';
import { getRoute } from '../../../app/nav/routes';
import { useSession } from '../../../app/session/sessionStore';
import { freshPage } from '../../support/pageState';

vi.mock('../../../app/explore/sim', () => ({ simulator: () => ({}), addCustomSimShow: vi.fn() }));

/** A worker stand-in that answers with the real analysis in this thread, or holds the request. */
function fakePorts(hold = false) {
  const ports: { terminated: boolean; posted: number }[] = [];
  const make = (): AnalyzerPort => {
    const me = { terminated: false, posted: 0 };
    ports.push(me);
    let listener: ((e: MessageEvent) => void) | null = null;
    return {
      addEventListener: (_t, l) => (listener = l as never),
      postMessage: (m) => {
        me.posted++;
        if (hold) return;
        const analysis = analyzeSong(m.pcm, m.sampleRate);
        queueMicrotask(() => listener?.({ data: { type: 'result', id: m.id, analysis } } as MessageEvent));
      },
      terminate: () => (me.terminated = true),
    };
  };
  return { ports, make };
}

beforeEach(() => freshPage('home'));
afterEach(cleanup);

describe('song jobs', () => {
  it('terminates the running analysis when another song starts, and the stopped one reports nothing', async () => {
    const { ports, make } = fakePorts(true);
    const jobs = songJobs(make, async () => new Float32Array(100));
    const first: string[] = [];
    const second: string[] = [];
    jobs.start({ pcm: new Float32Array(2205) }, (e) => first.push(e.kind));
    await vi.waitFor(() => expect(ports[0]?.posted).toBe(1));
    jobs.start({ pcm: new Float32Array(2205) }, (e) => second.push(e.kind));
    await vi.waitFor(() => expect(ports[1]?.posted).toBe(1));
    expect(ports[0]!.terminated).toBe(true);
    expect(first).toEqual(['decoded']);
    expect(second).toEqual(['decoded']);
    jobs.stop();
    await Promise.resolve();
    expect(first).toEqual(['decoded']);
    expect(second).toEqual(['decoded']);
  });

  it('reports a decoding failure', async () => {
    const jobs = songJobs(fakePorts().make, async () => {
      throw new Error('EncodingError');
    });
    const events: unknown[] = [];
    jobs.start({ bytes: new Uint8Array(3) }, (e) => events.push(e));
    await vi.waitFor(() => expect(events).toContainEqual({ kind: 'failed', message: 'EncodingError' }));
  });
});

describe('auto-show screen', () => {
  it('analyses the demo song, labels variations and saves the show to the library', async () => {
    const { make } = fakePorts();
    const mod = await import('../../../app/authoring/screens/AutoShowScreen');
    mod.setSongJobsForTests(() => songJobs(make));
    const importBytes = vi.fn(async (_b: Uint8Array, name: string) => ({ id: 'e1', name }) as never);
    useSession.setState({ importBytes } as never);
    const Screen = (await getRoute('explore.autoshow')!.load()).default;
    expect(Screen).toBe(mod.default);
    render(<Screen params={{}} routeId="explore.autoshow" />);
    expect(screen.getByTestId('au-create').textContent).toBe('Pick a song first');
    fireEvent.click(screen.getByTestId('au-demo'));
    expect(screen.getByTestId('au-create').textContent).toBe('Analysing…');
    await vi.waitFor(() => expect(screen.getByTestId('au-create').textContent).toBe('Create the show'), {
      timeout: 30_000,
    });
    expect(Math.abs(Number(screen.getByTestId('au-bpm').textContent) - 124)).toBeLessThanOrEqual(2);
    fireEvent.click(screen.getByTestId('au-variation'));
    fireEvent.click(screen.getByTestId('au-variation'));
    expect(screen.getByTestId('au-variation').textContent).toBe('Variation 3');
    fireEvent.click(screen.getByTestId('au-create'));
    expect(screen.getByTestId('au-result')).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByTestId('au-save')));
    await vi.waitFor(() => expect(importBytes).toHaveBeenCalledTimes(1), { timeout: 20_000 });
    expect(importBytes.mock.calls[0]![1]).toBe('Demo song.lfshow');
    await vi.waitFor(() => expect(useToasts.getState().toasts.map((t) => t.text)).toContain('Saved to your shows'));
    // A result holds only for what it was made from: another variation or style discards it.
    for (const change of [
      () => screen.getByTestId('au-variation'),
      () => screen.getByRole('button', { name: /^Calm/ }),
    ]) {
      fireEvent.click(screen.getByTestId('au-create'));
      expect(screen.getByTestId('au-result')).toBeTruthy();
      fireEvent.click(change());
      expect(screen.queryByTestId('au-result')).toBeNull();
    }
    fireEvent.click(screen.getByTestId('au-create'));
    expect(screen.getByTestId('au-result')).toBeTruthy();
    fireEvent.click(screen.getByTestId('au-target-real'));
    expect(screen.getByText(/No props are online/)).toBeTruthy();
    expect(screen.queryByTestId('au-result')).toBeNull();
    mod.setSongJobsForTests(null);
  }, 60_000);

  it('uploads to the online props and says how many failed, then moves to the show screen', async () => {
    const { make } = fakePorts();
    const mod = await import('../../../app/authoring/screens/AutoShowScreen');
    mod.setSongJobsForTests(() => songJobs(make));
    const importBytes = vi.fn(async (_b: Uint8Array, name: string) => ({ id: 'e1', name }) as never);
    const openShow = vi.fn(async () => ({ entry: { id: 'e1' } }) as never);
    const prepare = vi.fn(async () => ({ slots: [], uploaded: 1, failed: 1, skipped: 0, durationMs: 5 }));
    const prop = (mac: string, name: string) =>
      ({ mac, name, online: true, profileId: 'lf.poi.apa102.20', pixelCount: 20 }) as never;
    useSession.setState({
      importBytes,
      openShow,
      prepare,
      devices: [prop('02:00:00:00:00:01', 'Left'), prop('02:00:00:00:00:02', 'Right')],
    } as never);
    const Screen = mod.default;
    render(<Screen params={{}} routeId="explore.autoshow" />);
    fireEvent.click(screen.getByTestId('au-target-real'));
    expect(screen.getByTestId('au-target-real').textContent).toBe('My props (2)');
    fireEvent.click(screen.getByTestId('au-demo'));
    await vi.waitFor(() => expect(screen.getByTestId('au-create').textContent).toBe('Create the show'), {
      timeout: 30_000,
    });
    fireEvent.click(screen.getByTestId('au-create'));
    expect(screen.getByTestId('au-result').textContent).toContain('2 props');
    await act(async () => fireEvent.click(screen.getByTestId('au-upload')));
    await vi.waitFor(() => expect(prepare).toHaveBeenCalledTimes(1), { timeout: 20_000 });
    expect(openShow).toHaveBeenCalledWith('e1');
    await vi.waitFor(() =>
      expect(useToasts.getState().toasts.map((t) => t.text)).toContain(
        'Upload failed on 1 props – check them on the Play screen.',
      ),
    );
    expect(nav.current().id).toBe('show');
    mod.setSongJobsForTests(null);
  }, 60_000);
});
