// The store's customers as the till uses them: found by name, phone or code, created at the till
// for a bill, and the account (balance and credit limit) a bill on account is held against.

import { path, type StoreApi } from './api';
import { partyRoutes, type AccountStatement, type BuyerType, type CustomerRow, type SaveCustomer } from './parties';

export interface NewCustomer {
    code: string;
    name: string;
    buyer_type: BuyerType;
    tan: string | null;
    brn: string | null;
    phone: string | null;
}

export function findCustomers(client: StoreApi, storeCode: string, text: string): Promise<CustomerRow[]> {
    return client.get<CustomerRow[]>(path`/v1/stores/${storeCode}/customers`, { query: { q: text.trim() } });
}

export function createCustomer(client: StoreApi, storeCode: string, customer: NewCustomer): Promise<{ id: string }> {
    return client.post<{ id: string }>(path`/v1/stores/${storeCode}/customers`, customer);
}

export function customerAccount(client: StoreApi, customerId: string): Promise<AccountStatement> {
    return client.get<AccountStatement>(path`/v1/customers/${customerId}/account`);
}

export const {
    list: listCustomers,
    save: saveCustomer,
    retire: retireCustomer,
    statement: customerStatement,
    pay: payCustomerAccount,
} = partyRoutes<CustomerRow, SaveCustomer>('customers');
