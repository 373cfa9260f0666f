// The places in the Settings screen that other features fill: the network key, show control,
// remote control and the community account. A feature registers its section once at load; an
// empty place draws nothing.
import type { ComponentType } from 'react';

export type SectionPlace = 'networkKey' | 'showControl' | 'remoteControl' | 'account';
export const SECTION_PLACES: readonly SectionPlace[] = ['networkKey', 'showControl', 'remoteControl', 'account'];

const filled = new Map<SectionPlace, ComponentType>();

export function registerSettingsSection(place: SectionPlace, section: ComponentType): void {
  filled.set(place, section);
}

export function settingsSection(place: SectionPlace): ComponentType | undefined {
  return filled.get(place);
}

// The community account: the sign-in, profile and notifications of the community service.
import { AccountSection } from '../../community/AccountSection';
registerSettingsSection('account', AccountSection);

// Show control ships with the screen itself.
import { ShowCtlSection } from '../../showctl/ShowCtlSection';
registerSettingsSection('showControl', ShowCtlSection);
