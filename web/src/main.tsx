import './styles/fonts.css';
import './ui/kit.css';
import './styles/app.css';
import { render } from 'preact';
import { App } from './app';
import { checkStale } from './session';
import { installKeys } from './ui/keys';
import './sale/checkout';
import './returns/refund';
import { installPrinterReport } from './sale/printing';
import { startOutbox } from './sale/queue';

installKeys();
startOutbox();
installPrinterReport();
// A till left open for days must still say when its catalogue grows old.
setInterval(() => checkStale(), 10 * 60 * 1000);
render(<App />, document.getElementById('app')!);
