// The phone's permissions as the introduction and the permission sheet ask for them.
import { session, useSession } from '../session/sessionStore';

export const PERM_ASKED_KEY = 'lf.stagehand.permAsked';

/** Asks for the permissions, stores the answer, then asks for the battery exemption. */
export async function requestAllPermissions(): Promise<Record<string, string> | null> {
  const answer = await session.run((b) => b.requestPermissions());
  if (answer) useSession.setState({ permissions: answer });
  await session.run((b) => b.requestBatteryExemption().catch(() => undefined));
  return answer?.states ?? null;
}
