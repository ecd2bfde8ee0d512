// The store's lanes: every lane with its code and name, retired ones too; a new lane; a lane
// renamed, re-coded, retired or opened again. A lane's code is in every bill number it issues,
// so the store refuses a code another lane holds or bills were already issued under.

import { useState } from 'preact/hooks';
import { Button } from '../../ui/Button';
import { CheckField, Field } from '../../ui/Field';
import { StoreFormView, useStoreForm, type RefusalRules } from '../../ui/Form';
import { useLoad } from '../../ui/load';
import { notify } from '../../ui/notices';
import { StoreTable } from '../../ui/StoreTable';
import type { Column } from '../../ui/VirtualTable';
import type { Shop } from '../../section/shop';
import { SettingsFrame } from './Tabs';
import { changeLane, type Lane, loadLanes, openLane } from '../../store/shop';

const REFUSALS: RefusalRules = [
    [/^a lane code is |^lane .* already exists$|^another lane in this shop is already |^this shop has already issued /, 'code'],
    [/^give the lane a name$/, 'name'],
];

const columns: Column<Lane>[] = [
    { header: 'Code', width: '6rem', cell: (l) => <span class="mono">{l.code}</span> },
    { header: 'Name', width: '3fr', cell: (l) => l.name },
    { header: 'State', width: '8rem', cell: (l) => (l.active ? 'Open' : <span class="tag tag--muted">Retired</span>) },
];

function LaneForm(props: { shop: Shop; lane: Lane | null; onDone: () => void; onCancel: () => void }) {
    const { shop, lane } = props;
    const [code, setCode] = useState(lane?.code ?? '');
    const [name, setName] = useState(lane?.name ?? '');
    const [active, setActive] = useState(lane?.active ?? true);
    const form = useStoreForm(REFUSALS);
    const save = () =>
        form.submit({}, async () => {
            // What changed, and only that: the store records a rename, a re-code, a retirement or
            // a reopening by what the request asks.
            const change: Partial<Lane> = { name };
            if (lane && code !== lane.code) change.code = code;
            if (lane && active !== lane.active) change.active = active;
            const saved = lane ? await changeLane(shop, lane.code, change) : await openLane(shop, code, name);
            notify(`Lane ${saved.code}, ${saved.name}: ${saved.active ? 'open' : 'retired'}`, 'success');
            props.onDone();
        });
    return (
        <StoreFormView
            label={lane ? `Lane ${lane.code}` : 'New lane'}
            form={form}
            submitLabel="Save lane"
            onSubmit={() => void save()}
            actions={
                <Button kind="quiet" onClick={props.onCancel}>
                    Close
                </Button>
            }
        >
            <Field
                label="Code"
                mono
                value={code}
                onInput={form.edits('code', setCode)}
                error={form.error('code')}
                hint={lane ? 'a new code keeps the lane and its invoice series' : 'two letters or digits, like 02'}
                autoFocus={!lane}
            />
            <Field
                label="Name"
                value={name}
                onInput={form.edits('name', setName)}
                error={form.error('name')}
            />
            {lane && <CheckField label="Open" checked={active} onChange={setActive} hint="a retired lane keeps its code and its bills" />}
        </StoreFormView>
    );
}

function LanesPage(props: { shop: Shop }) {
    const { shop } = props;
    const [round, setRound] = useState(0);
    const [open, setOpen] = useState<Lane | 'new' | null>(null);
    const loaded = useLoad(
        (signal) => loadLanes(shop, signal),
        [round],
    );
    const done = () => {
        setOpen(null);
        setRound((r) => r + 1);
    };
    return (
        <>
            <div class="form__actions">
                <Button kind="primary" onClick={() => setOpen('new')}>
                    New lane
                </Button>
            </div>
            {open && (
                <LaneForm
                    key={open === 'new' ? 'new' : open.code}
                    shop={shop}
                    lane={open === 'new' ? null : open}
                    onDone={done}
                    onCancel={() => setOpen(null)}
                />
            )}
            {loaded.data && <p class="note">{loaded.data.active} of {loaded.data.lanes.length} lanes open.</p>}
            <StoreTable label="Lanes" loaded={loaded} rows={loaded.data?.lanes} columns={columns} onOpen={setOpen} empty="This store has no lanes." />
        </>
    );
}

export function LanesScreen() {
    return <SettingsFrame tab="lanes">{(shop) => <LanesPage shop={shop} />}</SettingsFrame>;
}
