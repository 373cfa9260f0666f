import { registerGroup } from '../registry';

registerGroup('shortcuts', ['AtelierShortcuts', 'TimelineGestures'], () => import('../shortcuts/ShortcutWidgets'));
