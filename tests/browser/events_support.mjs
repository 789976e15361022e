// What the events and analytics browser tests share: the program's
// administrator, its database, and signing a page in.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { TestServer } from './harness.mjs';

export const PASSWORD = 'brindlow-events-pw';

// Runs SQL on the running program's database file (it waits while the program writes).
export function seed(program, sql) {
  const db = join(program.dir, 'brindlow', 'brindlow', 'app.db');
  execFileSync('sqlite3', ['-cmd', '.timeout 10000', db, sql]);
}

// Signs the page's context in as the first administrator, through the real sign-in route.
export function signInAdmin(page, program) {
  return TestServer.prototype.signIn.call(program, page, { username: 'admin', password: PASSWORD });
}
