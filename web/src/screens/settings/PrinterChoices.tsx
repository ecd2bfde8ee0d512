// The two ways of naming the printer: an address on the network (typed, or one of the devices
// that answered on the raw printing port), or a queue of the machine's print system.

import { useEffect, useState } from 'preact/hooks';
import { installedPrinters, scanPrinters, type InstalledPrinter } from '../../store/commands';
import { Button } from '../../ui/Button';
import { Field, SelectField } from '../../ui/Field';
import { failureText } from './format';

export function NetworkChoice(props: { address: string; error?: string | undefined; onAddress: (a: string) => void }) {
    const [scanning, setScanning] = useState(false);
    const [found, setFound] = useState<string[] | null>(null);
    const [problem, setProblem] = useState<string | null>(null);
    const find = async () => {
        setScanning(true);
        setProblem(null);
        try {
            setFound(await scanPrinters());
        } catch (error) {
            setProblem(failureText(error));
        } finally {
            setScanning(false);
        }
    };
    return (
        <div class="printer__network">
            <Field
                label="Printer address"
                value={props.address}
                onInput={props.onAddress}
                error={props.error}
                hint="an IP address or host name; :port when it is not 9100"
                mono
            />
            <Button onClick={() => void find()} busy={scanning}>
                Find printers
            </Button>
            <div aria-live="polite">
                {scanning && (
                    <p class="note" role="status">
                        Looking for printers on this network…
                    </p>
                )}
                {problem && (
                    <p class="error" role="alert">
                        {problem}
                    </p>
                )}
                {!scanning && found !== null && found.length === 0 && (
                    <p class="note">No device on this network answered on the printing port 9100.</p>
                )}
                {!scanning && found !== null && found.length > 0 && (
                    <ul class="printer__found" aria-label="Printers found">
                        {found.map((address) => (
                            <li key={address}>
                                <Button kind={address === props.address ? 'primary' : 'secondary'} onClick={() => props.onAddress(address)}>
                                    <span class="mono">{address}</span>
                                </Button>
                            </li>
                        ))}
                    </ul>
                )}
            </div>
        </div>
    );
}

export function QueueChoice(props: { queue: string | null; error?: string | undefined; onQueue: (q: string | null) => void }) {
    const [listing, setListing] = useState(true);
    const [printers, setPrinters] = useState<InstalledPrinter[]>([]);
    const [problem, setProblem] = useState<string | null>(null);
    useEffect(() => {
        installedPrinters()
            .then(setPrinters, (error) => setProblem(failureText(error)))
            .finally(() => setListing(false));
    }, []);
    // A saved queue stays choosable even when the print system no longer lists it.
    const listed = printers.map((p) => ({ value: p.name, label: p.is_default ? `${p.name} (default)` : p.name }));
    const kept = props.queue && !printers.some((p) => p.name === props.queue) ? [{ value: props.queue, label: props.queue }] : [];
    const options = [{ value: '', label: listing ? 'asking the print system…' : 'choose a printer' }, ...kept, ...listed];
    return (
        <div class="printer__queue">
            <SelectField label="Printer queue" value={props.queue ?? ''} choices={options} disabled={listing} error={props.error}
                onChange={(name) => props.onQueue(name || null)} />
            {listing && (
                <p class="note" role="status">
                    Asking the print system for its printers…
                </p>
            )}
            {problem && (
                <p class="error" role="alert">
                    {problem}
                </p>
            )}
            {!listing && !problem && printers.length === 0 && <p class="note">No printer is installed on this machine.</p>}
        </div>
    );
}
