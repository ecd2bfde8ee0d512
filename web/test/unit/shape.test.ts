// The shape check at the edge of the store's answers: what fits passes as it is, what does not
// fails with the store's "unreadable" text naming the member.

import { describe, expect, it } from 'vitest';
import { StoreError } from '../../src/store/api';
import { recordedBill } from '../../src/store/bills';

describe('an answer of the store', () => {
    const answer = { document_id: 'd1', number: 'AB01-26-000001', fiscal_state: null, duplicate: false };

    it('passes when its members fit, a nullable one null', () => {
        expect(recordedBill(answer)).toBe(answer);
        expect(recordedBill({ ...answer, fiscal_state: 'pending' }).fiscal_state).toBe('pending');
    });

    it.each([
        ['a member missing', { ...answer, number: undefined }, 'number'],
        ['a member of another kind', { ...answer, duplicate: 'no' }, 'duplicate'],
        ['null where none may be', { ...answer, document_id: null }, 'document_id'],
    ])('fails with %s', (_case, value, member) => {
        expect(() => recordedBill(value)).toThrow(new StoreError('unreadable', `the store's answer to a bill has no ${member} this till can read`));
    });

    it.each([null, [], 'AB01', 5])('fails when it is no record: %j', (value) => {
        expect(() => recordedBill(value)).toThrow("the store's answer to a bill is not a record this till can read");
    });
});
