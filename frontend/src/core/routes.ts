import type { Component } from 'svelte';
import wrap from 'svelte-spa-router/wrap';
import AuthHandoff from './screens/AuthHandoff.svelte';
import LandingRedirect from './screens/LandingRedirect.svelte';
import NotAvailableYet from './screens/NotAvailableYet.svelte';
import SignedInGuard from './screens/SignedInGuard.svelte';
import SignInScreen from './screens/SignInScreen.svelte';

function notAvailable(title: string) {
  return wrap({ component: NotAvailableYet as unknown as Component, props: { title } });
}

// The outer hash routes of every application; the signed-in area lives under "/dashboard".
export function createRootRoutes() {
  return {
    '/auth/handoff': AuthHandoff,
    '/login': SignInScreen,
    // placeholder: issue 48 ("The onboarding wizard: setting a new till up in the window").
    '/onboarding': notAvailable('Onboarding'),
    '/dashboard': SignedInGuard,
    '/dashboard/*': SignedInGuard,
    '*': LandingRedirect,
  };
}
