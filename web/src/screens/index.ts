// Every screen of the till, by name: the one table of them. A screen is one component;
// `go(name, params)` shows it.

import { h, type FunctionComponent } from 'preact';
import type { Route } from '../router';
import { can } from '../session/session';
import { PARTY_RIGHTS } from '../section/menu';
import { BackOfficeScreen } from './catalogue/BackOffice';
import { CategoriesScreen } from './catalogue/Categories';
import { ImportScreen } from './catalogue/Import';
import { ItemScreen } from './catalogue/Item';
import { ItemsScreen } from './catalogue/Items';
import { PromotionsScreen } from './catalogue/Promotions';
import { TaxClassesScreen } from './catalogue/TaxClasses';
import { TillCustomersScreen } from './customers/Customers';
import { DocumentsScreen } from './documents/Documents';
import { CertificationScreen } from './fiscal/Certification';
import { FiscalQueueScreen } from './fiscal/Queue';
import { FiscalSettingsScreen } from './fiscal/Settings';
import { TransmissionsScreen } from './fiscal/Transmissions';
import { LedgerScreen } from './ledger/Ledger';
import { CustomerAccountScreen, CustomersScreen } from './parties/Customers';
import { SupplierAccountScreen, SuppliersScreen } from './parties/Suppliers';
import { AuditScreen } from './people/Audit';
import { UsersScreen } from './people/Users';
import { PurchaseScreen } from './purchases/Purchase';
import { PurchaseNewScreen } from './purchases/PurchaseNew';
import { PurchasesScreen } from './purchases/Purchases';
import { DashboardScreen } from './reports/Dashboard';
import { LanesOverviewScreen } from './reports/Lanes';
import { PaymentsScreen } from './reports/Payments';
import { PrintersScreen, PrintLogScreen } from './reports/Printing';
import { PurchasesReportScreen } from './reports/Purchases';
import { SalesScreen } from './reports/Sales';
import { TopItemsScreen } from './reports/TopItems';
import { VatScreen } from './reports/Vat';
import { ReturnsScreen } from './returns/Returns';
import { SaleScreen } from './sale/Sale';
import { BackupsScreen } from './settings/Backups';
import { GoogleDriveScreen } from './settings/GoogleDrive';
import { PrinterSettingsScreen } from './settings/PrinterSettings';
import { SettingsScreen } from './settings/Settings';
import { ShiftScreen } from './shift/Shift';
import { LanesScreen } from './shop/Lanes';
import { NumberingScreen } from './shop/Numbering';
import { ProfileScreen } from './shop/Profile';
import { HomeScreen } from './start/Home';
import { LaneScreen } from './start/Lane';
import { RoleScreen } from './start/Role';
import { SetupScreen } from './start/Setup';
import { SignInScreen } from './start/SignIn';
import { StartScreen } from './start/Start';
import { ReorderScreen } from './stock/Reorder';
import { ShrinkageScreen } from './stock/Shrinkage';
import { StockScreen } from './stock/Stock';
import { StockBatchScreen } from './stock/StockBatch';
import { StockItemScreen } from './stock/StockItem';
import { StocktakeScreen } from './stock/Stocktake';

export type Screen = FunctionComponent<{ params: Route['params'] }>;

// The menu's one Customers line: the accounts of the back office for whoever keeps them, the
// till's search and new customer for whoever only sells.
const CustomersEntry: Screen = (props) =>
    PARTY_RIGHTS.some((right) => can(right)) ? h(CustomersScreen, props) : h(TillCustomersScreen, props);

export const SCREENS: Record<string, Screen> = {
    // The way in.
    start: StartScreen,
    setup: SetupScreen,
    role: RoleScreen,
    'sign-in': SignInScreen,
    lane: LaneScreen,
    home: HomeScreen,
    // The till.
    sale: SaleScreen,
    shift: ShiftScreen,
    returns: ReturnsScreen,
    customers: CustomersEntry,
    documents: DocumentsScreen,
    settings: SettingsScreen,
    printer: PrinterSettingsScreen,
    backups: BackupsScreen,
    drive: GoogleDriveScreen,
    // The back office.
    backoffice: BackOfficeScreen,
    items: ItemsScreen,
    item: ItemScreen,
    categories: CategoriesScreen,
    'tax-classes': TaxClassesScreen,
    promotions: PromotionsScreen,
    import: ImportScreen,
    stock: StockScreen,
    'stock-item': StockItemScreen,
    'stock-batch': StockBatchScreen,
    stocktake: StocktakeScreen,
    reorder: ReorderScreen,
    shrinkage: ShrinkageScreen,
    'customer-account': CustomerAccountScreen,
    suppliers: SuppliersScreen,
    'supplier-account': SupplierAccountScreen,
    purchases: PurchasesScreen,
    'purchase-new': PurchaseNewScreen,
    purchase: PurchaseScreen,
    ledger: LedgerScreen,
    users: UsersScreen,
    'store-settings': ProfileScreen,
    lanes: LanesScreen,
    numbering: NumberingScreen,
    audit: AuditScreen,
    // The "Reports" entry: the reports, the printing records and the fiscal pages.
    dashboard: DashboardScreen,
    'report-sales': SalesScreen,
    'report-payments': PaymentsScreen,
    'report-top-items': TopItemsScreen,
    'report-vat': VatScreen,
    'report-purchases': PurchasesReportScreen,
    'lanes-overview': LanesOverviewScreen,
    'print-log': PrintLogScreen,
    printers: PrintersScreen,
    'fiscal-settings': FiscalSettingsScreen,
    'fiscal-queue': FiscalQueueScreen,
    'fiscal-transmissions': TransmissionsScreen,
    'fiscal-certification': CertificationScreen,
};
