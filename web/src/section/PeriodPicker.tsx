// The one period picker of the reports: a choice named "Period" and, for one day or a range, the
// days; all kept in the route's parameters, so a report comes back over the period it was left
// on. The store's answer says which days it resolved; the picker shows that under the choice.

import { formatDay, storeDay, type Day } from '../ui/dates';
import { Field, SelectField } from '../ui/Field';
import { periodOf, periodQuery, PERIOD_KINDS } from '../ui/period';
import { type PeriodQuery } from '../store/reports';
import { setQuery, useQuery } from './query';

export interface UsedPeriod {
    // What to send the store, or null while the picked period cannot be asked for.
    query: PeriodQuery | null;
    // A stable text of the query, for a reader's dependencies.
    key: string;
}

export function usePeriod(): UsedPeriod {
    const asked = periodQuery(periodOf(useQuery()));
    if ('problem' in asked) return { query: null, key: 'invalid' };
    return { query: asked.query, key: `${asked.query.from ?? ''}|${asked.query.to ?? ''}` };
}

// "1 Mar 2026 – 15 Mar 2026", or the one day.
export function periodText(from: Day, to: Day): string {
    return from === to ? formatDay(from) : `${formatDay(from)} – ${formatDay(to)}`;
}

export function PeriodPicker(props: { resolved?: { from: Day; to: Day } | null | undefined }) {
    const params = useQuery();
    const period = periodOf(params);
    const asked = periodQuery(period);
    const problem = 'problem' in asked ? asked : null;
    return (
        <div class="period" role="group" aria-label="Report period">
            <SelectField
                label="Period"
                value={period.kind}
                choices={PERIOD_KINDS.map((k) => ({ value: k.value, label: k.label }))}
                onChange={(kind) => setQuery({ period: kind })}
            />
            {period.kind === 'day' && (
                <Field label="Day" type="date" value={period.day || storeDay()} error={problem?.field === 'day' ? problem.problem : null}
                    onInput={(day) => setQuery({ day })} />
            )}
            {period.kind === 'range' && (
                <>
                    <Field label="From" type="date" value={period.from} error={problem?.field === 'from' ? problem.problem : null}
                        onInput={(from) => setQuery({ from })} />
                    <Field label="To" type="date" value={period.to} error={problem?.field === 'to' ? problem.problem : null}
                        onInput={(to) => setQuery({ to })} />
                </>
            )}
            {props.resolved && (
                <p class="period__resolved" aria-label="Days covered">
                    {periodText(props.resolved.from, props.resolved.to)}
                </p>
            )}
        </div>
    );
}
