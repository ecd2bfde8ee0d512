// The pages the "Reports" entry of the menu opens: what the owner reads (the reports group of
// the store, `view_reports`) and what the fiscal officer keeps working (the store group,
// `manage_store`). The dashboard and the documents need only a session, so they come with either.

import '../styles/reports.css';
import { can } from '../session/session';
import type { Section } from './Frame';
import { menuFor, type MenuEntry } from './menu';

export const REPORT_RIGHTS = ['view_reports'];
export const FISCAL_RIGHTS = ['manage_store'];

export const REPORT_PAGES: MenuEntry[] = [
    { label: 'Dashboard', screen: 'dashboard', needs: [...REPORT_RIGHTS, ...FISCAL_RIGHTS] },
    { label: 'Sales report', screen: 'report-sales', needs: REPORT_RIGHTS },
    { label: 'Payments', screen: 'report-payments', needs: REPORT_RIGHTS },
    { label: 'Top items', screen: 'report-top-items', needs: REPORT_RIGHTS },
    { label: 'VAT report', screen: 'report-vat', needs: REPORT_RIGHTS },
    { label: 'Purchases report', screen: 'report-purchases', needs: REPORT_RIGHTS },
    { label: 'Lanes overview', screen: 'lanes-overview', needs: REPORT_RIGHTS },
    { label: 'Print log', screen: 'print-log', needs: REPORT_RIGHTS },
    { label: 'Printers', screen: 'printers', needs: REPORT_RIGHTS },
    { label: 'Fiscal settings', screen: 'fiscal-settings', needs: FISCAL_RIGHTS },
    { label: 'Fiscal queue', screen: 'fiscal-queue', needs: FISCAL_RIGHTS },
    { label: 'Transmissions', screen: 'fiscal-transmissions', needs: FISCAL_RIGHTS },
    { label: 'Certification', screen: 'fiscal-certification', needs: FISCAL_RIGHTS },
];

export const REPORTS: Section = { name: 'Reports', start: 'dashboard', pages: () => menuFor(can, REPORT_PAGES) };
