// The real page modules, loaded on first use.
import { render, screen, waitForElementToBeRemoved } from '@testing-library/react';
import { HashRouter } from 'react-router';
import { expect, it } from 'vitest';
import { AppRoutes } from '../src/app/routes.jsx';
import { installFakeBridge } from './fake_bridge.js';

it('shows "Loading..." in the router area while a page module loads', async () => {
  window.location.hash = '#/hardware';
  installFakeBridge();
  const { container } = render(
    <HashRouter>
      <AppRoutes />
    </HashRouter>,
  );
  expect(screen.getByText('Loading...')).toBeTruthy();
  await waitForElementToBeRemoved(() => screen.queryByText('Loading...'));
  expect(container.querySelector('.page')).not.toBeNull();
});
