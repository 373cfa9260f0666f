import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createBackAction, type BackDeps } from '../app/nav/backAction';
import { openLink, parseLink, type LinkDeps } from '../app/nav/links';
import { nav, useNav } from '../app/nav/navStore';
import { allRoutes, buildRegistry, EXPLORE_ROUTES, MAIN_ROUTES } from '../app/nav/routes';
import { wifiMismatch } from '../app/nav/wifi';

const ids = (slot = useNav.getState().slot) => useNav.getState().stacks[slot].map((e) => e.id);

describe('route table', () => {
  it('holds the 30 routes once, and a duplicate explore id warns once', () => {
    expect(allRoutes()).toHaveLength(30);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    buildRegistry(MAIN_ROUTES, [...EXPLORE_ROUTES, EXPLORE_ROUTES[0]!]);
    expect(allRoutes()).toHaveLength(30);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn).toHaveBeenCalledWith('[registry] duplicate route id explore (explore) ignored');
    buildRegistry();
  });
});

describe('navigation store', () => {
  beforeEach(() => nav.reset('home'));

  it('push of the top route with equal params changes nothing; other params stack', () => {
    nav.push('explore.effect', { effect: 'a' });
    const before = useNav.getState();
    nav.push('explore.effect', { effect: 'a' });
    expect(useNav.getState()).toBe(before);
    nav.push('explore.effect', { effect: 'b' });
    expect(ids()).toEqual(['home', 'explore.effect', 'explore.effect']);
  });

  it('settings from home switches to more and stacks over it', () => {
    nav.push('settings');
    expect(useNav.getState()).toMatchObject({ slot: 'more', dir: 'tab' });
    expect(ids()).toEqual(['more', 'settings']);
    nav.push('more');
    expect(ids()).toEqual(['more']);
    expect(useNav.getState().dir).toBe('pop');
  });

  it('tab again pops to the root; on a root-only tab nothing happens', () => {
    nav.push('explore');
    nav.push('explore.tools');
    nav.tab('home');
    expect(ids()).toEqual(['home']);
    expect(useNav.getState().dir).toBe('pop');
    const s = useNav.getState();
    nav.tab('home');
    expect(useNav.getState()).toBe(s);
  });

  it('each tab keeps its own stack', () => {
    nav.push('explore');
    nav.push('pair');
    nav.tab('home');
    expect(ids('home')).toEqual(['home', 'explore']);
    expect(ids('props')).toEqual(['devices', 'pair']);
    expect(nav.back()).toBe(true);
    expect(nav.back()).toBe(false);
  });

  it('replace and reset', () => {
    nav.push('explore');
    nav.replace('explore.tools');
    expect(ids()).toEqual(['home', 'explore.tools']);
    nav.reset('shows', 'gig');
    expect(useNav.getState()).toMatchObject({ slot: 'shows', dir: 'none' });
    expect(ids('shows')).toEqual(['shows', 'gig']);
    expect(ids('home')).toEqual(['home']);
  });

  it('unknown routes are ignored with a warning; listeners see each change', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const seen: string[] = [];
    const off = nav.listen((top, slot) => seen.push(`${slot}:${top.id}`));
    nav.push('nope');
    nav.push('jam');
    off();
    nav.push('home');
    expect(warn).toHaveBeenCalledWith('[nav] unknown route', 'nope');
    expect(seen).toEqual(['play:jam']);
  });
});

function linkDeps() {
  const log: string[] = [];
  const deps: LinkDeps = {
    navigate: (id, p) => log.push(`nav ${id} ${JSON.stringify(p)}`),
    closeSheets: () => log.push('close'),
    toast: (_k, key) => log.push(`toast ${key}`),
    screenshot: (r) => log.push(`shot ${r.mode} ${r.lang}`),
    importUrl: (u) => log.push(`import ${u}`),
    shareLink: (l) => log.push(`share ${l}`),
    openShow: (id) => id === 'known',
  };
  return { deps, log };
}

describe('deep links', () => {
  it.each([
    ['lumaforge://devices', ['close', 'nav devices {}']],
    ['lumaforge://library/effect/fire%20ring', ['close', 'nav explore.effect {"effect":"fire ring"}']],
    ['lumaforge://explore/library/effect/x', ['toast shell.linkUnknown']],
    ['lumaforge://LEARN/intro?x=1', ['close', 'nav explore.lesson {"x":"1","lesson":"intro"}']],
    ['lumaforge://settings', ['close', 'nav settings {}']],
    ['lumaforge://?tab=x', ['nav home {"tab":"x"}']],
    ['lumaforge://show/known', ['close']],
    ['lumaforge://show/missing', ['close', 'toast shell.linkShowMissing']],
    ['lumaforge://import?url=HTTPS%3A%2F%2Fx.test%2Fa.lfshow', ['nav shows {}', 'import HTTPS://x.test/a.lfshow']],
    ['lumaforge://import?url=ftp%3A%2F%2Fx', ['toast shell.linkUnknown']],
    ['lumaforge://pair?h=1&t=2', ['share lumaforge://pair?h=1&t=2', 'nav shows {}']],
    ['lumaforge://show?u=abc', ['share lumaforge://show?u=abc', 'nav shows {}']],
    [
      'lumaforge://community?s=https://c.example&i=1',
      ['share lumaforge://community?s=https://c.example&i=1', 'nav shows {}'],
    ],
    ['lumaforge://x/Screenshot/y?lang=en', ['shot enable en']],
    ['lumaforge://--/screenshot?mode=disable', ['shot disable null']],
    ['lumaforge://nothing/here', ['toast shell.linkUnknown']],
  ])('%s', (link, want) => {
    const { deps, log } = linkDeps();
    openLink(link, deps);
    expect(log).toEqual(want);
  });

  it('parses segments, query and fragment', () => {
    expect(parseLink('lumaforge://a/%E2%82%AC/%zz?q=a+b&r=%C4%8D#frag')).toEqual({
      segments: ['a', '€', '%zz'],
      query: { q: 'a b', r: 'č' },
    });
  });
});

describe('back action', () => {
  function setup(o: { overlay?: boolean; deep?: boolean; slot?: 'home' | 'shows'; stopped?: boolean } = {}) {
    let t = 0;
    const log: string[] = [];
    const deps: BackDeps = {
      runOverlayBack: () => !!o.overlay,
      popStack: () => !!o.deep,
      slot: () => o.slot ?? 'home',
      transportStopped: () => o.stopped ?? true,
      goHome: () => log.push('home'),
      exitApp: () => log.push('exit'),
      toastBackAgain: () => log.push('toast'),
      askExitGuard: () => log.push('ask'),
      now: () => t,
    };
    return { back: createBackAction(deps), log, advance: (ms: number) => (t += ms) };
  }

  it.each([
    ['a sheet handles it even while playing', { overlay: true, stopped: false }, 'overlay'],
    ['a deep stack pops', { deep: true }, 'pop'],
    ['another tab goes home', { slot: 'shows' as const }, 'home'],
    ['playing asks', { stopped: false }, 'ask'],
    ['home first press confirms', {}, 'confirm'],
  ])('%s', (_n, o, want) => {
    expect(setup(o).back()).toBe(want);
  });

  it.each([
    [1900, ['confirm', 'exit'], ['toast', 'exit']],
    [2100, ['confirm', 'confirm'], ['toast', 'toast']],
  ])('two presses %d ms apart', (gap, outcomes, log) => {
    const s = setup();
    const got = [s.back()];
    s.advance(gap);
    got.push(s.back());
    expect(got).toEqual(outcomes);
    expect(s.log).toEqual(log);
  });
});

describe('wifi mismatch', () => {
  const lan = [
    { address: '127.0.0.1', netmask: '255.0.0.0', loopback: true },
    { address: '192.168.1.10', netmask: '255.255.255.0', ssid: 'Stage' },
  ];
  it.each([
    [
      'offline props elsewhere',
      lan,
      [{ ip: '10.0.0.5' }, { ip: '10.0.0.7' }, { ip: '10.0.1.9' }],
      { localIp: '192.168.1.10', ssid: 'Stage', propsNet: '10.0.0.x' },
    ],
    ['one prop online', lan, [{ ip: '10.0.0.5' }, { ip: '10.0.0.7', online: true }], null],
    ['a prop inside the subnet', lan, [{ ip: '192.168.1.77' }, { ip: '10.0.0.7' }], null],
    ['only unusable prop addresses', lan, [{ ip: '169.254.1.1' }, { ip: '0.0.0.0' }, { ip: '1.2.3.256' }], null],
    ['no candidate interface', [{ address: '169.254.3.3', netmask: '255.255.0.0' }], [{ ip: '10.0.0.5' }], null],
    ['zero netmask', [{ address: '192.168.1.10', netmask: '0.0.0.0' }], [{ ip: '10.0.0.5' }], null],
  ])('%s', (_n, ifaces, props, want) => {
    expect(wifiMismatch(ifaces, props)).toEqual(want);
  });
});
