import { registerGroup, type WidgetModule } from '../registry';

registerGroup('POV maths', ['PovCalculator', 'PwmDashSimulator'], () =>
  import('../povMaths/PovMaths').then((m) => m as unknown as WidgetModule),
);
