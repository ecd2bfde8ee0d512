import './styles/fonts.css';
import './styles/app.css';
import { render } from 'preact';
import { App } from './app';
import { installKeys } from './ui/keys';
import './sale/checkout';
import { installPrinterReport } from './sale/printing';
import { startOutbox } from './sale/queue';

installKeys();
startOutbox();
installPrinterReport();
render(<App />, document.getElementById('app')!);
