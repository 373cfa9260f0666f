// The `.lfproj` project file of the authoring edition: a zip written by the show bundle's writer,
// with `project.json` first, then every asset under `assets/` in the asset map's order (pictures
// and compressed audio stored as they are, everything else deflated) and last the audio peak
// tables under `peaks/`.
import type { Project } from './model/schema';
import { writeZip, type ZipMember } from './compiler/zip';

/** Extensions of asset ids whose bytes are already compressed: stored, not deflated again. */
export const STORED_ASSET_EXTENSIONS: ReadonlySet<string> = new Set([
  'jpg',
  'png',
  'gif',
  'webp',
  'mp3',
  'ogg',
  'flac',
  'm4a',
]);

/** A project file that cannot be written; the text says why. */
export class ProjectFileError extends Error {
  override name = 'ProjectFileError';
}

/**
 * Whether an id can name an entry under a folder of the archive: letters, digits, `_`, `.` and
 * `-` only, and not "." or "..", so that no entry points outside its folder.
 */
export function isSafeEntryId(id: string): boolean {
  return /^[A-Za-z0-9_.-]+$/.test(id) && id !== '.' && id !== '..';
}

/** Whether an asset is stored uncompressed: by the text after the id's last dot. */
export function isStoredAsset(assetId: string): boolean {
  const dot = assetId.lastIndexOf('.');
  return dot >= 0 && STORED_ASSET_EXTENSIONS.has(assetId.slice(dot + 1));
}

export interface ProjectFileContents {
  project: Project;
  /** Asset bytes by asset id, written in this order. */
  assets?: ReadonlyMap<string, Uint8Array>;
  /** Audio peak tables by id, written as compact JSON in this order. */
  peaks?: ReadonlyMap<string, unknown>;
}

const utf8 = new TextEncoder();

/** The entries of a project file in their order; throws ProjectFileError for a bad id. */
export function projectFileMembers({ project, assets, peaks }: ProjectFileContents): ZipMember[] {
  const members: ZipMember[] = [{ name: 'project.json', data: utf8.encode(JSON.stringify(project, null, 1)) }];
  for (const [id, data] of assets ?? []) {
    if (!isSafeEntryId(id)) throw new ProjectFileError(`Invalid asset id: ${id}`);
    members.push({ name: `assets/${id}`, data, stored: isStoredAsset(id) });
  }
  for (const [id, table] of peaks ?? []) {
    if (!isSafeEntryId(id)) throw new ProjectFileError(`Invalid peak table id: ${id}`);
    members.push({ name: `peaks/${id}.json`, data: utf8.encode(JSON.stringify(table)) });
  }
  return members;
}

/** The `.lfproj` bytes of a project with its assets and peak tables. */
export function writeProjectFile(contents: ProjectFileContents): Uint8Array {
  return writeZip(projectFileMembers(contents));
}
