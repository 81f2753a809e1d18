import { fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { describe, expect, it, vi } from 'vitest';
import { Badge, EmptyState, HelpDot, Page } from '../src/components/kit.jsx';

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
