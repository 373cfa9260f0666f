// The introduction's steps and where finishing leads, as functions of the answers so far.
import type { UserPath } from './prefs';

export type Step = 'welcome' | 'role' | 'path' | 'permissions' | 'payoff';
export const ROLES = ['performer', 'technician', 'venue', 'curious'] as const;
export const PATHS = ['haveProps', 'waiting', 'exploring'] as const;
export const CHOICE_DELAY_MS = 230;

/** Whether some permission is neither granted nor not required. */
export function permissionsMissing(states: Record<string, string> | null | undefined): boolean {
  if (!states) return false;
  return Object.values(states).some((s) => s !== 'granted' && s !== 'not-required');
}

/** The steps in order: the permission step only in phone builds, for props at hand, when needed. */
export function introSteps(o: {
  phone: boolean;
  path: UserPath | null;
  permStates: Record<string, string> | null;
}): Step[] {
  const steps: Step[] = ['welcome', 'role', 'path'];
  if (o.phone && o.path === 'haveProps' && permissionsMissing(o.permStates)) steps.push('permissions');
  steps.push('payoff');
  return steps;
}

export type Destination = 'pair' | 'props' | 'shows' | 'explore' | 'simulator' | 'home';

/** The payoff's primary button's destination by path. */
export function payoffDestination(path: UserPath | null, hasExplore: boolean): Destination {
  if (path === 'haveProps') return 'pair';
  if (path === 'waiting' || path === 'exploring') return hasExplore ? 'explore' : 'home';
  return 'home';
}

/** Whether the phone's permission sheet opens. */
export function permissionSheetDue(o: {
  phone: boolean;
  states: Record<string, string> | null;
  introOpen: boolean;
  path: UserPath | null;
  propsTab: boolean;
  asked: boolean;
}): boolean {
  if (!o.phone || !o.states || o.introOpen || o.asked) return false;
  if ((o.path === 'waiting' || o.path === 'exploring') && !o.propsTab) return false;
  return permissionsMissing(o.states);
}
