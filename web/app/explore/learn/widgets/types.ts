// What every lesson widget gets from the lesson flow.
export interface WidgetProps {
  /** The lesson's colour. */
  color: string;
  /** Called once, the first time the widget's task is solved. */
  onSolved: () => void;
}
