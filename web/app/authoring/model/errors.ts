// The errors of loading and editing show documents. Each carries a stable `name` so that callers
// across module copies can tell them apart without `instanceof`.

/** A document that fails the schema or the integrity check; `issues` lists every problem found. */
export class ProjectValidationError extends Error {
  override name = 'ProjectValidationError';
  constructor(readonly issues: string[]) {
    super(`Invalid project: ${issues.slice(0, 5).join('; ')}`);
  }
}

/** A document written by a newer version of the program. */
export class UnsupportedSchemaVersionError extends Error {
  override name = 'UnsupportedSchemaVersionError';
  constructor(readonly version: number) {
    super(`Project schemaVersion ${version} is newer than this app supports (1). Please update Lumaforge.`);
  }
}

/** An edit command that cannot run; the project stays as it was. */
export class CommandError extends Error {
  override name = 'CommandError';
}
