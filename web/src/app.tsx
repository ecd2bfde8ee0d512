import { route } from './router';
import { SCREENS } from './screens';
import { ApprovalHost } from './session/Approval';
import { AskHost } from './ui/Ask';
import { ConfirmHost } from './ui/Dialog';
import { NoticeArea } from './ui/notices';

export function App() {
    const current = route.value;
    const Screen = SCREENS[current.screen] ?? SCREENS['start']!;
    return (
        <div class="app">
            <NoticeArea />
            <Screen params={current.params} />
            <ConfirmHost />
            <AskHost />
            <ApprovalHost />
        </div>
    );
}
