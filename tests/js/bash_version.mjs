// Which bash the bash tool runs for a host: the first executable "bash" in the absolute entries of
// PATH. The whitelist reads words as bash 5 and later do, so with an older one every command asks.
import { spawnSync } from 'node:child_process';
import { accessSync, constants, statSync } from 'node:fs';
import path from 'node:path';

// Why a test that expects a command to run unasked cannot run here, or '' when it can.
export function bash5SkipReason(pathVar = process.env.PATH ?? '') {
  for (const dir of pathVar.split(':')) {
    if (!path.isAbsolute(dir)) continue;
    const bash = path.join(dir, 'bash');
    try {
      if (!statSync(bash).isFile()) continue;
      accessSync(bash, constants.X_OK);
    } catch {
      continue;
    }
    const asked = spawnSync(bash, ['-c', 'printf %s "${BASH_VERSINFO[0]}"'], { env: {}, encoding: 'utf8', timeout: 5000 });
    if (/^[0-9]+$/.test(asked.stdout) && Number(asked.stdout) >= 5) return '';
    return `${bash} (the first bash on PATH) is bash ${asked.stdout || '?'}, older than bash 5: nothing is vouched`;
  }
  return 'no bash on PATH: nothing is vouched';
}
