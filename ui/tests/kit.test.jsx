import { act, fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { describe, expect, it, vi } from 'vitest';
import { useState } from 'react';
import { Badge, EmptyState, FocusSpot, HelpDot, Page } from '../src/components/kit.jsx';

function Where() {
  const loc = useLocation();
  return <p data-testid="where">{loc.pathname + loc.search}</p>;
}

describe('shared components', () => {
  it('HelpDot opens the support route with its context and keeps the click to itself', () => {
    const outer = vi.fn();
    render(
      <MemoryRouter initialEntries={['/pairing']}>
        <div onClick={outer}>
          <HelpDot ctx="pairing" />
        </div>
        <Routes>
          <Route path="*" element={<Where />} />
        </Routes>
      </MemoryRouter>,
    );
    const dot = screen.getByRole('button', { name: '不明白这一步？问问pimsel' });
    fireEvent.click(dot);
    expect(screen.getByTestId('where').textContent).toBe('/support?ctx=pairing');
    expect(outer).not.toHaveBeenCalled();
  });

  it('Page draws the header only with a title or a back label', () => {
    const back = vi.fn();
    const { container, rerender } = render(<Page>body</Page>);
    expect(container.querySelector('.page-header')).toBeNull();
    rerender(
      <Page backLabel="返回" onBack={back}>
        body
      </Page>,
    );
    fireEvent.click(screen.getByText('‹ 返回'));
    expect(back).toHaveBeenCalled();
  });

  it('EmptyState and Badge defaults', () => {
    const { container } = render(
      <>
        <EmptyState />
        <Badge tone="bogus">x</Badge>
        <Badge tone="danger">y</Badge>
      </>,
    );
    expect(screen.getByText('暂无数据')).toBeTruthy();
    expect([...container.querySelectorAll('.badge')].map((b) => b.className)).toEqual(['badge', 'badge badge-danger']);
  });
});

// A spot between two controls whose content the test swaps: the button "走" that was there gives
// way to `then` (null: nothing).
function Spot({ then }) {
  const [gone, setGone] = useState(false);
  return (
    <>
      <button type="button">前</button>
      <FocusSpot data-testid="spot">
        {gone ? (
          then
        ) : (
          <button type="button" onClick={() => setGone(true)}>
            走
          </button>
        )}
      </FocusSpot>
      <button type="button">后</button>
    </>
  );
}

describe('FocusSpot', () => {
  it.each([
    ['a text: the spot, read as the text', <span>已完成</span>, () => screen.getByTestId('spot')],
    ['another control: that control', <button type="button">再来</button>, () => screen.getByText('再来')],
    ['nothing: the next control after it', null, () => screen.getByText('后')],
  ])('a focused control that gives way to %s takes the focus', (_name, then, to) => {
    render(<Spot then={then} />);
    const leaving = screen.getByText('走');
    leaving.focus();
    fireEvent.click(leaving);
    expect(document.activeElement).toBe(to());
  });

  it('leaves focus that was elsewhere where it is', () => {
    render(<Spot then={<span>已完成</span>} />);
    const before = screen.getByText('前');
    before.focus();
    act(() => screen.getByText('走').click());
    expect(document.activeElement).toBe(before);
  });
});
