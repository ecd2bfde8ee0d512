// The till's shop role: run the store server on this machine, or use another machine's. Another
// machine is found on the network or typed by address; it is saved only once the address takes a
// connection and answers as a Tarvenel store server. The role is read when the till starts, so a
// saved change asks for a restart.

import { useEffect, useState } from 'preact/hooks';
import { healthProblem } from '../../flow';
import { go, type Route } from '../../router';
import { connection } from '../../session/connection';
import { session } from '../../session/session';
import { StoreApi } from '../../store/api';
import { findShops, logQuietly, probeShop, setShopRole, shopRole, type FoundShop, type Role } from '../../store/commands';
import { Button } from '../../ui/Button';
import { Field } from '../../ui/Field';
import { shopAddress } from './role_address';
import { errorText } from '../../errors';

type Mode = Role['mode'];

function describe(role: Role): string {
    return role.mode === 'standalone' ? 'this machine runs the store server' : `the store server at ${role.url}`;
}

export function RoleScreen({ params }: { params: Route['params'] }) {
    const [saved, setSaved] = useState<Role | null>(null);
    const [mode, setMode] = useState<Mode | null>(params['mode'] === 'remote' ? 'remote' : null);
    const [shops, setShops] = useState<FoundShop[] | null>(null);
    const [finding, setFinding] = useState(false);
    const [address, setAddress] = useState('');
    const [addressName, setAddressName] = useState<string | null>(null);
    const [addressError, setAddressError] = useState<string | null>(null);
    const [checked, setChecked] = useState<{ url: string; name: string } | null>(null);
    const [checking, setChecking] = useState(false);
    const [saving, setSaving] = useState(false);
    const [problem, setProblem] = useState<string | null>(null);
    const [notice, setNotice] = useState<string | null>(null);

    useEffect(() => {
        shopRole()
            .then((role) => {
                setSaved(role);
                setMode((m) => m ?? role.mode);
            })
            .catch((error) => setProblem(errorText(error)));
    }, []);

    const find = async () => {
        setFinding(true);
        try {
            setShops(await findShops());
        } catch (error) {
            setProblem(errorText(error));
        } finally {
            setFinding(false);
        }
    };

    const check = async (typed: string, name: string | null) => {
        setChecking(true);
        setChecked(null);
        setAddressError(null);
        setNotice(null);
        try {
            const url = shopAddress(typed);
            const connects = await probeShop(typed);
            if (!url || !connects) {
                setAddressError(`cannot reach the store server at ${url ?? typed}`);
                return;
            }
            const problem = await healthProblem(new StoreApi(url));
            if (problem) setAddressError(problem);
            else setChecked({ url, name: name ?? url.replace(/^http:\/\//, '') });
        } catch (error) {
            setAddressError(errorText(error)); // the probe's own text: an empty address, a bad port
        } finally {
            setChecking(false);
        }
    };

    const pickShop = (shop: FoundShop) => {
        setAddress(shop.url);
        setAddressName(shop.name);
        void check(shop.url, shop.name);
    };

    const wanted = mode === 'remote' ? shopAddress(address) : null;
    const ready = mode === 'standalone' || (checked !== null && checked.url === wanted);

    const save = async () => {
        if (!mode || !ready) return;
        setSaving(true);
        setProblem(null);
        const role: Role = mode === 'standalone' ? { mode } : { mode, url: checked!.url };
        try {
            await setShopRole(role);
            setSaved(role);
            logQuietly('info', 'role.saved', describe(role));
            setNotice(
                role.mode === 'remote'
                    ? `close Tarvenel and start it again to use ${checked!.name}`
                    : 'close Tarvenel and start it again to run the store server on this machine',
            );
        } catch (error) {
            setProblem(errorText(error));
        } finally {
            setSaving(false);
        }
    };

    const running = connection.value;
    return (
        <main class="screen screen--role" aria-labelledby="role-title">
            <h1 id="role-title">Shop role</h1>
            <dl class="facts">
                <dt>Saved</dt>
                <dd>{saved ? describe(saved) : '…'}</dd>
                {running && (
                    <>
                        <dt>This run</dt>
                        <dd class="mono">{running.url}</dd>
                    </>
                )}
            </dl>
            {problem && (
                <p class="error" role="alert">
                    {problem}
                </p>
            )}
            <fieldset class="group" role="radiogroup" aria-labelledby="role-choice">
                <legend id="role-choice">Where this till's store server runs</legend>
                {(
                    [
                        ['standalone', 'Run the store server on this machine'],
                        ['remote', "Use another machine's store server"],
                    ] as const
                ).map(([value, label]) => (
                    <label key={value} class="choice">
                        <input type="radio" name="role" value={value} checked={mode === value} onChange={() => setMode(value)} />
                        {label}
                    </label>
                ))}
            </fieldset>
            {mode === 'remote' && (
                <section class="group" aria-labelledby="remote-title">
                    <h2 id="remote-title">Another machine</h2>
                    <div class="actions">
                        <Button onClick={() => void find()} busy={finding}>
                            Find shops
                        </Button>
                    </div>
                    <div aria-live="polite">
                        {finding && <p>Looking for shops on this network…</p>}
                        {!finding && shops !== null && shops.length === 0 && (
                            <p class="note">No shop answered on this network: type its address below.</p>
                        )}
                    </div>
                    {!finding && shops !== null && shops.length > 0 && (
                        <ul class="plain" aria-label="Shops found">
                            {shops.map((shop) => (
                                <li key={shop.url}>
                                    <Button onClick={() => pickShop(shop)} disabled={checking}>
                                        {shop.name} <span class="mono note">{shop.url}</span>
                                    </Button>
                                </li>
                            ))}
                        </ul>
                    )}
                    <Field
                        label="Store server address"
                        value={address}
                        onInput={(v) => {
                            setAddress(v);
                            setAddressName(null);
                            setAddressError(null);
                        }}
                        error={addressError}
                        hint="the machine's name or address, and its port when not 8787"
                        mono
                    />
                    <div class="actions">
                        <Button onClick={() => void check(address, addressName)} busy={checking}>
                            Check address
                        </Button>
                    </div>
                    {checked && checked.url === wanted && (
                        <p class="success" role="status">
                            {checked.url} answers as a Tarvenel store server
                        </p>
                    )}
                </section>
            )}
            {notice && (
                <p class="notice-line" role="alert">
                    {notice}
                </p>
            )}
            <div class="actions">
                <Button kind="primary" onClick={() => void save()} busy={saving} disabled={!ready}>
                    Save role
                </Button>
                <Button kind="quiet" onClick={() => go(session.value ? 'home' : 'start')}>
                    Back
                </Button>
            </div>
        </main>
    );
}
