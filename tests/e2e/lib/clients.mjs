// Long-lived headless clients for end-to-end runs of several devices: each is the command
// harness in its serve mode (`kestrune_harness --serve`) with a sandbox of its own (HOME and
// the XDG folders) and credentials seeded as a login would have stored them. A test sends
// commands and waits for their answers and for the events the client emits; the fake cloud's
// transfer relay is driven through `relay`. Every process is ended by its own id.
//
//   const cloud = await startFakeCloud();
//   await relay(cloud, { devices: [{ id: 'dev-a', token: 'tok-a' }],
//                        tasks: [{ id: 't-1', source: 'dev-a', target: 'dev-b' }] });
//   const a = await startClient(cloud, { deviceId: 'dev-a', deviceToken: 'tok-a' });
//   const { pubkey_b64 } = await a.invoke('linkage_enable');
//   await a.invoke('linkage_send', { taskId: 't-1', dir, targetPubkey });
//   const events = await a.progressUntilEnd('t-1');   // every "transfer-progress" of t-1
//   await b.heartbeat();                              // one beat now; b.events('incoming-transfer')
import { spawn } from 'node:child_process';
import { dataDirOf, makeSandbox, seedCredentials, stopProcess } from './harness.mjs';

export const HARNESS = process.env.KESTRUNE_E2E_HARNESS;

// Sends `control` to the relay of the fake cloud (devices, tasks, faults, release); see
// tests/fake_cloud/fake_relay.h.
export async function relay(cloud, control) {
  const res = await fetch(`${cloud.base}/__fake/relay`, { method: 'POST', body: JSON.stringify(control) });
  if (!res.ok) throw new Error(`relay control refused: ${await res.text()}`);
}

// The relay's tasks (chunk numbers, manifest hash, finished download), keys and tokens.
export async function relayState(cloud) {
  return (await fetch(`${cloud.base}/__fake/relay`)).json();
}

class Client {
  constructor(proc, sandbox, ownsSandbox) {
    this.proc = proc;
    this.sandbox = sandbox;
    this.ownsSandbox = ownsSandbox;
    this.dataDir = dataDirOf(sandbox);
    this.messages = [];  // every line the client wrote, parsed, in order
    this.waiters = [];
    this.nextId = 1;
    this.stderr = '';
    let rest = '';
    proc.stdout.setEncoding('utf8');
    proc.stdout.on('data', (chunk) => {
      rest += chunk;
      const lines = rest.split('\n');
      rest = lines.pop();
      for (const line of lines) if (line) this.push(JSON.parse(line));
    });
    proc.stderr.setEncoding('utf8');
    proc.stderr.on('data', (chunk) => { this.stderr += chunk; });
  }

  push(message) {
    this.messages.push(message);
    for (const w of [...this.waiters]) if (w.pred(message)) w.resolve(message);
  }

  // The first message, past or future, that `pred` accepts.
  waitFor(pred, what, ms = 60000) {
    const found = this.messages.find(pred);
    if (found) return Promise.resolve(found);
    return new Promise((resolve, reject) => {
      const w = { pred };
      const timer = setTimeout(() => {
        this.waiters.splice(this.waiters.indexOf(w), 1);
        reject(new Error(`no ${what} within ${ms} ms; got:\n${this.messages.map((m) => JSON.stringify(m)).join('\n')}\n${this.stderr}`));
      }, ms);
      w.resolve = (m) => {
        clearTimeout(timer);
        this.waiters.splice(this.waiters.indexOf(w), 1);
        resolve(m);
      };
      this.waiters.push(w);
    });
  }

  // Runs a command; resolves with its answer, rejects with an Error carrying its error text.
  async invoke(cmd, args = {}) {
    const id = this.nextId++;
    this.proc.stdin.write(JSON.stringify({ id, cmd, args }) + '\n');
    const answer = await this.waitFor((m) => m.id === id, `answer to ${cmd}`);
    if (!answer.ok) throw new Error(answer.error);
    return answer.value;
  }

  // One beat of the heartbeat at once; resolves when its answer has been handled (the events
  // it emits are out by then), rejects with the beat's error text.
  async heartbeat() {
    const id = this.nextId++;
    this.proc.stdin.write(JSON.stringify({ id, heartbeat: true }) + '\n');
    const answer = await this.waitFor((m) => m.id === id, 'answer to the heartbeat');
    if (!answer.ok) throw new Error(answer.error);
  }

  // The payloads of one event so far, in order.
  events(name) {
    return this.messages.filter((m) => m.event === name).map((m) => m.payload);
  }

  // Every "transfer-progress" payload of `taskId` (one direction) up to and including its "done"
  // or "error".
  async progressUntilEnd(taskId, direction, ms = 60000) {
    const mine = (m) => m.event === 'transfer-progress' && m.payload.task_id === taskId &&
      (!direction || m.payload.direction === direction);
    await this.waitFor((m) => mine(m) && m.payload.status !== 'running', `end of ${taskId}`, ms);
    return this.messages.filter(mine).map((m) => m.payload);
  }

  async stop() {
    this.proc.stdin.end();
    await stopProcess(this.proc);
    if (this.ownsSandbox) this.sandbox.dispose();
  }
}

// A client against `cloud`, logged in as `deviceId` with `deviceToken` (omit both for a
// client that is not logged in). `env` adds or replaces environment variables. With `sandbox`
// the client works in that one (say the program's own, to prepare its data folder) and leaves
// it in place when it stops; otherwise it makes one of its own and removes it.
export async function startClient(cloud, { deviceId, deviceToken, env = {}, sandbox: given } = {}) {
  const sandbox = given ?? makeSandbox();
  const childEnv = { ...process.env, ...sandbox.env, HOME_API_BASE: cloud.base, KESTRUNE_LOG: 'info', ...env };
  const proc = spawn(HARNESS, ['--serve'], { env: childEnv, stdio: ['pipe', 'pipe', 'pipe'] });
  const client = new Client(proc, sandbox, !given);
  if (deviceId) {
    const hardwareId = await client.invoke('get_hardware_id');
    seedCredentials(client.dataDir, { hardware_id: hardwareId, device_id: deviceId, device_token: deviceToken });
  }
  return client;
}
