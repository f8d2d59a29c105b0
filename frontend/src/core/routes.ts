import type { Component } from 'svelte';
import wrap from 'svelte-spa-router/wrap';
import LandingRedirect from './screens/LandingRedirect.svelte';
import NotAvailableYet from './screens/NotAvailableYet.svelte';

function notAvailable(title: string) {
  return wrap({ component: NotAvailableYet as unknown as Component, props: { title } });
}

// The outer hash routes of every application; the signed-in area lives under "/dashboard".
export function createRootRoutes() {
  return {
    // placeholder: issue 52 ("The local API client, sign-in and the session") builds the hand-off.
    '/auth/handoff': notAvailable('Opening POS'),
    // placeholder: issue 52 ("The local API client, sign-in and the session") builds sign-in.
    '/login': notAvailable('Sign in'),
    // placeholder: issue 48 ("The onboarding wizard: setting a new till up in the window").
    '/onboarding': notAvailable('Onboarding'),
    // placeholder: the signed-in guard comes with issue 52 and the shell behind it with issue 40
    // ("Navigation, feature configuration, the application root and the signed-in shell").
    '/dashboard': notAvailable('Dashboard'),
    '/dashboard/*': notAvailable('Dashboard'),
    '*': LandingRedirect,
  };
}
