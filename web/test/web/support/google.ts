// Google's stand-in for the Drive flows: the project's fake of Google's token, user-information
// and Drive endpoints (tests/support/fake_google) as a program on a loopback port. The store
// server is pointed at it, with client settings, through its environment.

import { spawn, type ChildProcess } from 'node:child_process';
import { resolve } from 'node:path';
import { scaled, START_MS } from './limits';

export const FAKE_GOOGLE_PROGRAM =
    process.env.TARVENEL_FAKE_GOOGLE_PROGRAM ?? resolve(__dirname, '../../../../build/tests/tarvenel-fake-google');

export interface FakeGoogle {
    url: string;
    // The store server's environment that sends its Google exchanges here.
    storeEnv: Record<string, string>;
    // The next reply of a path, as the fake's script lines take it.
    script(path: string, status: number, body: string): void;
    stop(): Promise<void>;
}

export async function startFakeGoogle(email: string): Promise<FakeGoogle> {
    const child: ChildProcess = spawn(FAKE_GOOGLE_PROGRAM, ['--email', email], { stdio: ['pipe', 'pipe', 'pipe'] });
    let output = '';
    child.stdout!.on('data', (d) => (output += String(d)));
    child.stderr!.on('data', (d) => (output += String(d)));
    const exited = new Promise<void>((done) => child.on('exit', () => done()));
    const url = await new Promise<string>((done, fail) => {
        const limit = setTimeout(() => fail(new Error(`the fake Google did not start:\n${output}`)), scaled(START_MS));
        child.stdout!.on('data', () => {
            const m = /fake Google on (\S+)/.exec(output);
            if (m) {
                clearTimeout(limit);
                done(m[1]!);
            }
        });
        child.on('error', (error) => {
            clearTimeout(limit);
            fail(error);
        });
    });
    return {
        url,
        storeEnv: {
            TARVENEL_GOOGLE_CLIENT_ID: 'till-tests.apps.example',
            TARVENEL_GOOGLE_CLIENT_SECRET: 'not-a-secret',
            TARVENEL_GOOGLE_OAUTH_BASE: url,
            TARVENEL_GOOGLE_API_BASE: url,
        },
        script(path, status, body) {
            child.stdin!.write(`script ${path} ${status} ${body}\n`);
        },
        async stop() {
            if (child.exitCode === null) {
                child.kill('SIGTERM');
                await exited;
            }
        },
    };
}
