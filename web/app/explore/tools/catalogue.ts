// The tools catalogue: every tool's id, colour and group, the groups in display order, and the
// modules of the tools that have a screen, loaded when their page opens.
import type { ComponentType } from 'react';

export const TOOL_GROUPS = ['build', 'show', 'safety'] as const;
export type ToolGroup = (typeof TOOL_GROUPS)[number];

export interface ToolDef {
  id: string;
  colour: string;
  group: ToolGroup;
}

export const TOOLS: readonly ToolDef[] = [
  { id: 'pov', colour: '#ff4fd8', group: 'build' },
  { id: 'power', colour: '#ffc53d', group: 'build' },
  { id: 'battery', colour: '#37d67a', group: 'show' },
  { id: 'bom', colour: '#ff8f2e', group: 'build' },
  { id: 'leds', colour: '#4f9dff', group: 'build' },
  { id: 'tempo', colour: '#ff8f2e', group: 'show' },
  { id: 'timecode', colour: '#5cc8ff', group: 'show' },
  { id: 'strobe', colour: '#ff5263', group: 'safety' },
  { id: 'network', colour: '#5cc8ff', group: 'safety' },
  { id: 'qr', colour: '#37d67a', group: 'show' },
];

export const toolTitleKey = (id: string) => `tools.t.${id}`;
export const toolSubtitleKey = (id: string) => `tools.s.${id}`;

export function findTool(id: string | undefined): ToolDef | undefined {
  return TOOLS.find((t) => t.id === id);
}

/** The tools of a group, in the catalogue's order. */
export function toolsOf(group: ToolGroup): ToolDef[] {
  return TOOLS.filter((t) => t.group === group);
}

export type ToolModule = { default: ComponentType };

/** The tool screens there are, each loaded on demand. */
export const TOOL_MODULES: Readonly<Record<string, () => Promise<ToolModule>>> = {
  pov: () => import('./PovTool'),
  power: () => import('./PowerTool'),
  battery: () => import('./BatteryTool'),
  bom: () => import('./BomTool'),
  leds: () => import('./LedsTool'),
  tempo: () => import('./TempoTool'),
  timecode: () => import('./TimecodeTool'),
  strobe: () => import('./StrobeTool'),
  network: () => import('./NetworkTool'),
  qr: () => import('./QrTool'),
};
