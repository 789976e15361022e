// What the events and analytics browser tests share: the program's
// administrator password and its database.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';

export const PASSWORD = 'brindlow-events-pw';

// Runs SQL on the running program's database file (it waits while the program writes).
export function seed(program, sql) {
  const db = join(program.dir, 'brindlow', 'brindlow', 'app.db');
  execFileSync('sqlite3', ['-cmd', '.timeout 10000', db, sql]);
}
