// Dialogs and the keyboard: focus goes into a dialog when it opens and back when it closes,
// Tab stays inside it, Escape does what its cancel button does.
import { fireEvent, render, screen, within } from '@testing-library/react';
import { useState } from 'react';
import { MemoryRouter } from 'react-router';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import IncomingTransferDialog from '../src/app/IncomingTransferDialog.jsx';
import UpdateModal from '../src/components/UpdateModal.jsx';
import { installFakeBridge } from './fake_bridge.js';
import { FocusSpot, Modal, ModalActions } from '../src/components/kit.jsx';
import PayModal from '../src/components/PayModal.jsx';
import Settings from '../src/pages/Settings.jsx';
import { settle } from './helpers.jsx';
import { renderPage, renderWithCalls } from './page_helpers.jsx';

const key = (name, extra = {}) => fireEvent.keyDown(document.activeElement ?? document.body, { key: name, ...extra });
const focusedText = () => document.activeElement?.textContent;
const dialog = () => screen.queryByRole('dialog');

beforeEach(() => {
  vi.useFakeTimers();
});

// A page with a button that opens a dialog of three buttons; `cancellable` gives it an Escape,
// `openerGoes` takes the opener away when "三" closes the dialog.
function Harness({ cancellable = true, onCancel = () => {}, openerGoes = false }) {
  const [open, setOpen] = useState(false);
  const [opener, setOpener] = useState(true);
  const close = () => {
    onCancel();
    setOpen(false);
  };
  return (
    <>
      <h1>标题</h1>
      <button type="button">前面</button>
      {opener && (
        <button type="button" onClick={() => setOpen(true)}>
          打开
        </button>
      )}
      <button type="button">页面</button>
      {open && (
        <Modal onCancel={cancellable ? close : undefined}>
          <ModalActions>
            <button type="button">一</button>
            <button type="button" disabled>
              停用
            </button>
            <button type="button">二</button>
            <button
              type="button"
              onClick={() => {
                setOpen(false);
                if (openerGoes) setOpener(false);
              }}
            >
              三
            </button>
          </ModalActions>
        </Modal>
      )}
    </>
  );
}

// `dropped`: the opener had focus and lost it, as the engine takes it from a focused button
// that is disabled while its command runs; `unfocused`: nothing had focus; `pressed`: the user
// had been on the page's last control, then pressed on its title, which leaves the focus nowhere.
function openHarness({ dropped = false, unfocused = false, pressed = false, ...props } = {}) {
  render(<Harness {...props} />);
  const opener = screen.getByText('打开');
  if (pressed) {
    screen.getByText('页面').focus();
    fireEvent.pointerDown(screen.getByText('标题'));
  } else if (!unfocused) {
    opener.focus();
  }
  if (dropped || unfocused || pressed) document.activeElement.blur();
  fireEvent.click(opener);
  return opener;
}

describe('Modal', () => {
  it('takes focus when it opens and gives it back when it closes', () => {
    const opener = openHarness();
    expect(document.activeElement).toBe(dialog());
    fireEvent.click(screen.getByText('三'));
    expect(dialog()).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  // Rows by the event the engine sends: WebKitGTK reports Shift+Tab with the key "Unidentified"
  // and only the code naming Tab, for a keyboard and for WebDriver key actions alike.
  const TAB = { key: 'Tab', code: 'Tab', keyCode: 9 };
  const SHIFT_TAB = { key: 'Unidentified', code: 'Tab', keyCode: 9, shiftKey: true };
  it.each([
    ['Tab on the last control', '三', TAB, '一'],
    ['Shift+Tab on the first control', '一', SHIFT_TAB, '三'],
    ['Shift+Tab, named by its key, on the first control', '一', { ...TAB, shiftKey: true }, '三'],
    ['Tab on the dialog itself', null, TAB, '一'],
    ['Shift+Tab on the dialog itself', null, SHIFT_TAB, '三'],
  ])('%s stays inside', (_name, from, event, to) => {
    openHarness();
    if (from) screen.getByText(from).focus();
    fireEvent.keyDown(document.activeElement, event);
    expect(focusedText()).toBe(to);
  });

  it.each([
    ['to its opener', {}, '打开'],
    ['to its opener when the opener had dropped focus before it opened', { dropped: true }, '打开'],
    ['to the nearest control of the page when its opener is gone', { openerGoes: true }, '前面'],
    ['to the first control of the page when nothing had focus', { unfocused: true }, '前面'],
    ['to where the user pressed, not to the control they had left', { pressed: true }, '标题'],
  ])('gives focus back on closing: %s', (_name, props, to) => {
    openHarness(props);
    fireEvent.click(screen.getByText('三'));
    expect(dialog()).toBeNull();
    expect(document.activeElement).toBe(screen.getByText(to));
  });

  // A press on a place that holds the focus of its own (a FocusSpot's box) while nothing has the
  // focus: the dialog gives it back there, and the place keeps its tabindex when it loses it, so
  // that it can still take the focus its content drops.
  it('gives focus back to a pressed FocusSpot, which keeps its own tabindex', () => {
    function Spot() {
      const [open, setOpen] = useState(false);
      const [done, setDone] = useState(false);
      return (
        <>
          <FocusSpot data-testid="spot">
            {done ? (
              '已完成'
            ) : (
              <button type="button" onClick={() => setDone(true)}>
                做
              </button>
            )}
          </FocusSpot>
          <button type="button" onClick={() => setOpen(true)}>
            打开
          </button>
          {open && (
            <Modal onCancel={() => setOpen(false)}>
              <button type="button">一</button>
            </Modal>
          )}
        </>
      );
    }
    render(<Spot />);
    const spot = screen.getByTestId('spot');
    fireEvent.pointerDown(spot);
    fireEvent.click(screen.getByText('打开'));
    key('Escape');
    expect(document.activeElement).toBe(spot);
    screen.getByText('打开').focus();
    expect(spot.getAttribute('tabindex')).toBe('-1');
    expect(spot.hasAttribute('data-focus-point')).toBe(false);
    // The spot still takes the focus that its button drops when it gives way.
    screen.getByText('做').focus();
    fireEvent.click(screen.getByText('做'));
    expect(document.activeElement).toBe(spot);
  });

  // The dialog of the update check and of unbinding: the focused button goes away as the
  // download starts, or is disabled while the command runs.
  function Dropping() {
    const [phase, setPhase] = useState('ask');
    return (
      <Modal>
        <ModalActions>
          {phase === 'ask' && (
            <button type="button" onClick={() => setPhase('gone')}>
              走
            </button>
          )}
          <button type="button" disabled={phase === 'off'} onClick={() => setPhase('off')}>
            停
          </button>
        </ModalActions>
      </Modal>
    );
  }

  it.each([
    ['removed', '走', () => screen.getByText('停')],
    ['disabled', '停', dialog],
  ])('keeps the focus that a %s control drops', async (_name, label, afterTab) => {
    render(<Dropping />);
    screen.getByText(label).focus();
    fireEvent.click(screen.getByText(label));
    await settle();
    expect(document.activeElement).toBe(dialog());
    key('Tab');
    expect(document.activeElement).toBe(afterTab());
  });

  it('brings focus that left it back', () => {
    openHarness();
    screen.getByText('页面').focus();
    expect(document.activeElement).toBe(dialog());
  });

  it.each([
    ['cancels a dialog with a cancel action', true, 1, false],
    ['does nothing in a dialog without one', false, 0, true],
  ])('Escape %s', (_name, cancellable, calls, stillOpen) => {
    const onCancel = vi.fn();
    openHarness({ cancellable, onCancel });
    key('Escape');
    expect(onCancel).toHaveBeenCalledTimes(calls);
    expect(dialog() !== null).toBe(stillOpen);
  });

  it('only the newest of two dialogs answers keys', () => {
    const older = vi.fn();
    const newer = vi.fn();
    render(
      <>
        <Modal onCancel={older}>
          <button type="button">旧</button>
        </Modal>
        <Modal onCancel={newer}>
          <button type="button">新</button>
        </Modal>
      </>,
    );
    key('Escape');
    expect([older.mock.calls.length, newer.mock.calls.length]).toEqual([0, 1]);
    key('Tab');
    expect(focusedText()).toBe('新');
  });
});

// Each dialog of the program: where Escape leads and which control it cannot leave.
describe('the dialogs', () => {
  const inDialog = () => dialog().contains(document.activeElement);

  it.each([
    [
      'payment',
      async () => {
        installFakeBridge({ commands: { get_billing_overview: { spendable: 35 } } }).host.ready();
        const onClose = vi.fn();
        renderWithCalls(<PayModal title="开通" amount={120} purchase={() => ({ ok: true })} onClose={onClose} />);
        await settle();
        return () => onClose.mock.calls.length === 1;
      },
    ],
    [
      'update',
      async () => {
        installFakeBridge({ commands: {} }).host.ready();
        const onClose = vi.fn();
        renderWithCalls(<UpdateModal update={{ version: '1.2.0' }} onClose={onClose} />);
        return () => onClose.mock.calls.length === 1;
      },
    ],
    [
      'incoming transfer',
      async () => {
        installFakeBridge({ commands: {} }).host.ready();
        const onClose = vi.fn();
        const offer = { task_id: 't', root_label: '照片', file_count: 1, source_device_name: '书房电脑' };
        render(
          <MemoryRouter>
            <IncomingTransferDialog offer={offer} onClose={onClose} />
          </MemoryRouter>,
        );
        return () => onClose.mock.calls.length === 1;
      },
    ],
    [
      'unbind',
      async () => {
        await renderPage(<Settings />, {
          route: '/settings',
          commands: {
            get_hardware_id: 'hw',
            check_install_protocol: true,
            'plugin:app|version': '1.1.0',
            get_login_state: {
              logged_in: true,
              managed: false,
              account_id: 'a',
              device_id: 'd',
              token_remaining_sec: 0,
            },
            get_device_name: 'pc',
            'plugin:autostart|is_enabled': false,
            popup_guard_get_state: { supported: false },
          },
        });
        const opener = screen.getByText('解绑此电脑');
        opener.focus();
        fireEvent.click(opener);
        return () => dialog() === null && document.activeElement === opener;
      },
    ],
  ])('%s: focus inside, Tab kept, Escape cancels', async (_name, show) => {
    const cancelled = await show();
    expect(inDialog()).toBe(true);
    const buttons = within(dialog()).getAllByRole('button');
    buttons.at(-1).focus();
    key('Tab');
    expect(document.activeElement).toBe(buttons[0]);
    key('Escape');
    expect(cancelled()).toBe(true);
  });
});
