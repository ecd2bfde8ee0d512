// Certification with the MRA: the seven cases described before anything is sent, a run of one
// case at a time (witnessed: each press is read aloud, and the run's chain is kept by the store
// between presses) with its verdict, the whole suite in one pass, and a reset of the run.

import { useState } from 'preact/hooks';
import { Button } from '../../ui/Button';
import { DangerButton } from '../../ui/DangerButton';
import { act, useLoad, useRun } from '../../ui/load';
import { Refusal } from '../../ui/StoreTable';
import type { Shop } from '../../section/shop';
import { reportsScreen } from '../../section/ReportPage';
import { loadCases, resetCases, runCase, runSuite } from '../../store/fiscal';
import type { CaseListing, CaseOutcome } from '../../store/fiscal';

function shape(c: CaseListing): string {
    const parts = [`${c.items} line${c.items === 1 ? '' : 's'} (${c.vatable} VATable, ${c.zero_rated} not)`, `${c.documents} document${c.documents === 1 ? '' : 's'}`];
    if (c.batched) parts.push('in one request');
    if (c.needs) parts.push(`needs ${c.needs}`);
    if (c.expects_refusal) parts.push('passes only if refused');
    return parts.join(' · ');
}

function Verdict(props: { outcome: CaseOutcome }) {
    const o = props.outcome;
    return (
        <div role="status" aria-label={`Verdict of ${o.id}`} class={o.passed ? 'note' : 'error'}>
            <p>
                <strong>{o.passed ? 'Passed' : 'Not passed'}</strong>
                {o.simulated && ' (the gateway only simulated its verdict)'}: {o.detail}
            </p>
            {o.references.length > 0 && <p class="mono">{o.references.join(', ')}</p>}
        </div>
    );
}

function CaseCard(props: { shop: Shop; c: CaseListing; outcome: CaseOutcome | undefined; onOutcome: (o: CaseOutcome) => void }) {
    const { c } = props;
    const run = useRun(async () => props.onOutcome(await runCase(props.shop, c.id)));
    return (
        <li class="case" aria-label={c.id}>
            <h2>
                {c.id}: {c.title}
            </h2>
            <p>{c.proves}</p>
            <p class="note">{shape(c)}</p>
            <Button onClick={() => void run.start()} busy={run.busy}>
                Run {c.id}
            </Button>
            <Refusal text={run.problem} />
            {props.outcome && <Verdict outcome={props.outcome} />}
        </li>
    );
}

function CertificationPage(props: { shop: Shop }) {
    const { shop } = props;
    const cases = useLoad((signal) => loadCases(shop, signal), []);
    const [outcomes, setOutcomes] = useState<Record<string, CaseOutcome>>({});
    const [suite, setSuite] = useState<string | null>(null);
    const keep = (o: CaseOutcome) => setOutcomes((now) => ({ ...now, [o.id]: o }));
    const all = useRun(async () => {
        const r = await runSuite(shop);
        setOutcomes(Object.fromEntries(r.outcomes.map((o) => [o.id, o])));
        setSuite(`Run ${r.run_id} against ${r.gateway}: ${r.passed ? 'all seven passed' : 'not every case passed'}.`);
    });
    const reset = () =>
        act(async () => {
            await resetCases(shop);
            setOutcomes({});
            setSuite(null);
            return 'The certification run is reset: the next case starts a new run';
        });
    return (
        <>
            <p class="note">Runs go only to a store in development or sandbox. Run TC1 first: TC2 and TC3 correct the invoice it fiscalised.</p>
            <div class="report__choices">
                <Button onClick={() => void all.start()} busy={all.busy}>
                    Run all seven
                </Button>
                <DangerButton
                    question={{ title: 'Reset the certification run?', message: 'The next case pressed starts a new run; TC2 and TC3 then wait for TC1 again.', confirmLabel: 'Reset' }}
                    onConfirmed={async () => void (await reset())}
                >
                    Reset the run
                </DangerButton>
            </div>
            <Refusal text={all.problem ?? cases.error} />
            {suite && <p role="status">{suite}</p>}
            <ol class="cases" aria-label="Certification cases">
                {(cases.data ?? []).map((c) => (
                    <CaseCard key={c.id} shop={shop} c={c} outcome={outcomes[c.id]} onOutcome={keep} />
                ))}
            </ol>
        </>
    );
}

export const CertificationScreen = reportsScreen('Certification', 'fiscal-certification', CertificationPage);
