// The fake fiscal gateway of the store's own tests, as a program on a loopback port: started and
// stopped by a test as a real gateway comes and goes (stopped, the store cannot reach it).

import { spawn, type ChildProcess } from 'node:child_process';
import { resolve } from 'node:path';
import { scaled, START_MS } from './limits';

export const GATEWAY_PROGRAM = process.env.TARVENEL_FAKE_GATEWAY ?? resolve(__dirname, '../../../../build/bin/tarvenel-fake-gateway');

// The key the fake takes unless told another.
export const GATEWAY_KEY = 'fake-gateway-key';

export interface RunningGateway {
    url: string;
    port: number;
    stop(): Promise<void>;
}

export async function startGateway(options: { port?: number; apiKey?: string } = {}): Promise<RunningGateway> {
    const args = ['--port', String(options.port ?? 0), '--api-key', options.apiKey ?? GATEWAY_KEY];
    // Its standard input is a pipe: when this process goes, the fake goes with it.
    const child: ChildProcess = spawn(GATEWAY_PROGRAM, args, { stdio: ['pipe', 'pipe', 'pipe'] });
    let output = '';
    child.stdout!.on('data', (d) => (output += String(d)));
    child.stderr!.on('data', (d) => (output += String(d)));
    const exited = new Promise<void>((done) => child.on('exit', () => done()));
    const port = await new Promise<number>((done, fail) => {
        const limit = setTimeout(() => fail(new Error(`the fake gateway did not start:\n${output}`)), scaled(START_MS));
        child.stdout!.on('data', () => {
            const m = /fake gateway listening on port (\d+)/.exec(output);
            if (m) {
                clearTimeout(limit);
                done(Number(m[1]));
            }
        });
        void exited.then(() => {
            clearTimeout(limit);
            fail(new Error(`the fake gateway ended before it listened:\n${output}`));
        });
    });
    return {
        url: `http://127.0.0.1:${port}`,
        port,
        async stop() {
            if (child.exitCode === null && child.signalCode === null) {
                child.kill('SIGTERM');
                await exited;
            }
        },
    };
}
