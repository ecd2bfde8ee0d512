// Whose the lane's open shift is, as the person signed in meets it: none open, their own (they
// sell on it), or someone else's (they may only close it or sign out). The shift names its
// cashier by the name the till sent when it opened, the signed-in person's display name.

import { computed } from '@preact/signals';
import { type CurrentShift, openShift } from './open_shift';
import { session } from './session';

export type LaneShift = { state: 'none' } | { state: 'mine' | 'other'; shift: CurrentShift };

export const laneShift = computed<LaneShift>(() => {
    const shift = openShift.value;
    if (!shift) return { state: 'none' };
    return { state: shift.cashier_name === session.value?.user.displayName ? 'mine' : 'other', shift };
});

// The text that keeps someone from working on a shift that is not theirs (null when it is).
export function notOnOwnShift(): string | null {
    const lane = laneShift.value;
    if (lane.state === 'mine') return null;
    if (lane.state === 'other') return `the shift open on this lane is ${lane.shift.cashier_name}'s: close it or sign out`;
    return 'no shift is open on this lane: open one first';
}
