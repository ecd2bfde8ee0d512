// The screens of the "Reports" entry: the reports, the printing records and the fiscal pages.

import type { Screen } from '..';
import { CertificationScreen } from '../fiscal/Certification';
import { FiscalQueueScreen } from '../fiscal/Queue';
import { FiscalSettingsScreen } from '../fiscal/Settings';
import { TransmissionsScreen } from '../fiscal/Transmissions';
import { DashboardScreen } from './Dashboard';
import { LanesScreen } from './Lanes';
import { PaymentsScreen } from './Payments';
import { PrintersScreen, PrintLogScreen } from './Printing';
import { PurchasesScreen } from './Purchases';
import { SalesScreen } from './Sales';
import { TopItemsScreen } from './TopItems';
import { VatScreen } from './Vat';

export const REPORT_SCREENS: Record<string, Screen> = {
    dashboard: DashboardScreen,
    'report-sales': SalesScreen,
    'report-payments': PaymentsScreen,
    'report-top-items': TopItemsScreen,
    'report-vat': VatScreen,
    'report-purchases': PurchasesScreen,
    'lanes-overview': LanesScreen,
    'print-log': PrintLogScreen,
    printers: PrintersScreen,
    'fiscal-settings': FiscalSettingsScreen,
    'fiscal-queue': FiscalQueueScreen,
    'fiscal-transmissions': TransmissionsScreen,
    'fiscal-certification': CertificationScreen,
};
