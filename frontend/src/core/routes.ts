import type { Component } from 'svelte';
import type { RouteDefinition } from 'svelte-spa-router';
import AuthHandoff from './screens/AuthHandoff.svelte';
import LandingRedirect from './screens/LandingRedirect.svelte';
import OnboardingRoute from './screens/OnboardingRoute.svelte';
import SignedInGuard from './screens/SignedInGuard.svelte';
import SignInScreen from './screens/SignInScreen.svelte';

// "/dashboard" and everything below it is one route, so moving between the screens of the
// signed-in area keeps the guard and its shell mounted.
export const SIGNED_IN_AREA = /^\/dashboard(?:\/.*)?$/;

// The outer hash routes of every application; the signed-in area lives under "/dashboard".
export function createRootRoutes(): RouteDefinition {
  return new Map<string | RegExp, Component>([
    ['/auth/handoff', AuthHandoff],
    ['/login', SignInScreen],
    ['/onboarding', OnboardingRoute],
    [SIGNED_IN_AREA, SignedInGuard],
    ['*', LandingRedirect],
  ]);
}
