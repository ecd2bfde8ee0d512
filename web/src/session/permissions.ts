// The store's permissions as the till knows them: the code that routes and bodies carry, the name
// the sign-in answer lists, and the words that fill the store's messages. Which ones a second
// person may grant at the till, and which need a reason, are the store's rules too: the till
// mirrors them so that it never offers what the store would refuse.

export interface PermissionInfo {
    code: string;
    name: string;
    description: string;
}

export const PERMISSIONS: readonly PermissionInfo[] = [
    { code: 'sell', name: 'Sell', description: 'sell' },
    { code: 'run_shift', name: 'RunShift', description: 'run a shift' },
    { code: 'void_line', name: 'VoidLine', description: 'void a line' },
    { code: 'void_bill', name: 'VoidBill', description: 'void a bill' },
    { code: 'price_override', name: 'PriceOverride', description: 'override a price' },
    { code: 'discount_line', name: 'DiscountLine', description: 'discount a line' },
    { code: 'discount_bill', name: 'DiscountBill', description: 'discount a bill' },
    { code: 'issue_refund', name: 'IssueRefund', description: 'issue a refund' },
    { code: 'refund_outside_window', name: 'RefundOutsideWindow', description: 'refund outside the return window' },
    { code: 'no_sale_drawer', name: 'NoSaleDrawer', description: 'open the drawer with no sale' },
    { code: 'move_cash', name: 'MoveCash', description: 'move cash' },
    { code: 'manage_items', name: 'ManageItems', description: 'manage items' },
    { code: 'manage_prices', name: 'ManagePrices', description: 'change prices' },
    { code: 'view_cost', name: 'ViewCost', description: 'view cost and margin' },
    { code: 'view_reports', name: 'ViewReports', description: 'view reports' },
    { code: 'export_data', name: 'ExportData', description: 'export data' },
    { code: 'manage_users', name: 'ManageUsers', description: 'manage users' },
    { code: 'manage_store', name: 'ManageStore', description: 'change store settings' },
];

const BY_CODE = new Map(PERMISSIONS.map((p) => [p.code, p]));
const BY_NAME = new Map(PERMISSIONS.map((p) => [p.name, p]));

// Settings, staff and back-office rights are never granted by an approval at a till.
export const NOT_GRANTABLE_AT_TILL: ReadonlySet<string> = new Set([
    'manage_items',
    'manage_prices',
    'view_cost',
    'export_data',
    'manage_users',
    'manage_store',
]);

// The approvals the store refuses without a reason.
export const REASON_REQUIRED: ReadonlySet<string> = new Set([
    'void_line',
    'void_bill',
    'price_override',
    'refund_outside_window',
    'no_sale_drawer',
    'move_cash',
]);

// The code of a permission given by its code or by its name ("sell" or "Sell"); a text that is
// neither comes back as it is, so it matches nothing the store grants.
export function permissionCode(codeOrName: string): string {
    return BY_CODE.has(codeOrName) ? codeOrName : (BY_NAME.get(codeOrName)?.code ?? codeOrName);
}

export function describePermission(codeOrName: string): string {
    const code = permissionCode(codeOrName);
    return BY_CODE.get(code)?.description ?? code;
}

export function grantableAtTill(codeOrName: string): boolean {
    const code = permissionCode(codeOrName);
    return BY_CODE.has(code) && !NOT_GRANTABLE_AT_TILL.has(code);
}
