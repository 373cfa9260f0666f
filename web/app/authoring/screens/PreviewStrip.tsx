// A live strip of a preview project: compiled once per project, played freely by the LED strip
// preview on the page's engine. A project that does not compile leaves the strip dark.
import { useMemo } from 'react';
import { LedStrip } from '../../screens/play/LedStrip';
import type { Project } from '../model/schema';
import { previewBlob } from './preview';

export function blobOf(project: Project | null, assets?: Map<string, Uint8Array>): Uint8Array | null {
  if (!project) return null;
  try {
    return previewBlob(project, assets);
  } catch (e) {
    console.warn('preview stays dark', e);
    return null;
  }
}

export function PreviewStrip({
  project,
  assets,
  label,
  length = 280,
  thickness = 14,
}: {
  project: Project | null;
  assets?: Map<string, Uint8Array> | undefined;
  label: string;
  length?: number;
  thickness?: number;
}) {
  const blob = useMemo(() => blobOf(project, assets), [project, assets]);
  return (
    <div className="au-strip" data-testid="au-strip" data-lit={blob ? '1' : '0'}>
      <LedStrip blob={blob} length={length} thickness={thickness} label={label} />
    </div>
  );
}
